' returns that end loops of the routine's level, calls from inside loops, long names, and calls
' with the heap nearly full (the call's work area has to be found lower down, then not at all)
FUNCTION Hunt(N)
  LOCAL I
  FOR I = 1 TO 10
    IF I = N THEN Hunt = I * 100 : EXIT FUNCTION
  NEXT I
  Hunt = -1
END FUNCTION
FUNCTION Spin(N)
  DO
    N = N - 1
    IF N < 3 THEN Spin = N : EXIT FUNCTION
  LOOP
END FUNCTION
FUNCTION Deeper(N)
  FOR J = 1 TO 2
    IF N > 0 THEN Deeper = Deeper(N - 1) + J : EXIT FUNCTION
  NEXT J
  Deeper = 0
END FUNCTION
FUNCTION Averyveryverylongname(Averyveryverylongparameter)
  Averyveryverylongname = Averyveryverylongparameter * 2
END FUNCTION
FUNCTION Fib(N%)
  IF N% < 2 THEN Fib = N% ELSE Fib = Fib(N% - 1) + Fib(N% - 2)
END FUNCTION
FUNCTION Where(A)
  Where = (PEEK(VARADDR A) - PEEK(VARADDR Z)) \ 64
END FUNCTION
' ten loops at once, after returns that left loops of deeper levels behind
J = 0 : Z = Deeper(6)
FOR A1 = 1 TO 1 : FOR A2 = 1 TO 1 : FOR A3 = 1 TO 1 : FOR A4 = 1 TO 1 : FOR A5 = 1 TO 1
FOR A6 = 1 TO 1 : FOR A7 = 1 TO 1 : FOR A8 = 1 TO 1 : FOR A9 = 1 TO 2 : FOR A0 = 1 TO 2
Z = Z + 1
NEXT A0, A9, A8, A7, A6, A5, A4, A3, A2, A1
PRINT Z : Z = 0
FOR K = 1 TO 4
  PRINT Hunt(K * 3); Spin(K + 5); Deeper(K); Averyveryverylongname(K); Fib(K + 5); Where(K);
NEXT K
PRINT
FOR K = 1 TO 3 : PRINT Hunt(K); Spin(K + 4); : NEXT
FOR K = 1 TO 40 : Z = Hunt(2) + Spin(5) : NEXT K
PRINT Z : Z = 0
DO WHILE Z < 3
  Z = Z + 1 : PRINT Hunt(Z); Fib(Z * 3);
LOOP
PRINT
DIM Big(29999, 1)
PRINT Fib(12); Where(1)
MEMORY
DIM Rest(5100)
MEMORY
FOR K = 1 TO 3
  ON ERROR SKIP
  PRINT Fib(K + 3);
  PRINT VX.ERRMSG$
NEXT K
ERASE Rest
PRINT Fib(10)
MEMORY
