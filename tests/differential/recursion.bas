' recursion with LOCAL, by-reference and by-value parameters, arrays passed whole
DIM G(4)
FUNCTION Fact(N)
  LOCAL T
  IF N <= 1 THEN
    Fact = 1
  ELSE
    T = N
    Fact = T * Fact(N - 1)
  ENDIF
END FUNCTION
SUB Bump(V, W%)
  V = V + 1 : W% = W% + 10
END SUB
SUB Fill(A(), N)
  LOCAL I
  FOR I = 0 TO N : A(I) = I * I : NEXT I
END SUB
FUNCTION Total(A(), N)
  LOCAL I, S
  FOR I = 0 TO N : S = S + A(I) : NEXT I
  Total = S
END FUNCTION
FUNCTION Deep$(N)
  LOCAL S$
  S$ = STR$(N)
  IF N > 0 THEN S$ = S$ + Deep$(N - 1)
  Deep$ = S$
END FUNCTION
FOR K = 1 TO 6 : PRINT Fact(K); : NEXT K : PRINT
X = 1 : Y% = 2
FOR K = 1 TO 3 : Bump X, Y% : NEXT K : PRINT X; Y%
Bump (X), Y% : PRINT X; Y%
Fill G(), 4 : PRINT Total(G(), 4); G(3)
PRINT Deep$(12)
T = 99 : PRINT Fact(5); T
ON ERROR SKIP : PRINT Fact(60)
PRINT VX.ErrMsg$
FUNCTION Down(N)
  Down = Down(N + 1)
END FUNCTION
ON ERROR SKIP : PRINT Down(1)
PRINT VX.ErrMsg$
PRINT Fact(4)
