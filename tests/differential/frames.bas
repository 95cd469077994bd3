' sites of a routine's locals met again in new calls: the same slots with other names or types,
' deeper slots in a recursion, by-reference and by-value in turn, names of seven and eight letters
SUB P(A, B)
  PRINT A; B;
  A = A + B
END SUB
SUB Q(B, A%)
  PRINT A%; B;
END SUB
FUNCTION Even(N)
  IF N = 0 THEN Even = 1 ELSE Even = Odd(N - 1)
END FUNCTION
FUNCTION Odd(N)
  IF N = 0 THEN Odd = 0 ELSE Odd = Even(N - 1)
END FUNCTION
FUNCTION Sevenly(Abcdefg, Abcdefgh)
  Sevenly = Abcdefg * 10 + Abcdefgh
  Abcdefg = 0
END FUNCTION
SUB Twice(N)
  LOCAL M
  M = N * 2
  IF N > 0 THEN Twice(N - 1)
  PRINT M;
END SUB
X = 5
FOR K = 1 TO 3
  P X, K : Q K, K * 2 : P 1, 2
NEXT K
PRINT X
FOR K = 0 TO 5 : PRINT Even(K); Odd(K); : NEXT K : PRINT
FOR K = 1 TO 3 : J = K : PRINT Sevenly(J, K + 1); J; Sevenly((K), 2); : NEXT K : PRINT
Twice 4 : PRINT : Twice 2 : PRINT
SUB Typed(N)
  LOCAL V
  V = N
  PRINT V;
END SUB
Typed 1 : OPTION DEFAULT INTEGER : Typed 2.7 : OPTION DEFAULT FLOAT : Typed 3.5 : PRINT
FUNCTION Grow(N)
  LOCAL A1, A2, A3, A4, A5, A6, A7, A8, A9
  A9 = N
  IF N > 0 THEN Grow = Grow(N - 1) + A9 ELSE Grow = A9
END FUNCTION
PRINT Grow(12)
