' the same call sites again and again: arguments by value and by reference, empty ones, typed
' parameters, strings, OPTION DEFAULT changed between calls, a hole in the table, names that
' clash, errors in the arguments and in the declarations, more sites than are kept
FUNCTION Mix(A, B%, C$, D AS INTEGER)
  Mix = A + B% + LEN(C$) + D
  A = A * 2 : B% = B% + 1
END FUNCTION
SUB Fill(N, S$)
  S$ = S$ + STR$(N)
END SUB
FUNCTION Opt(A, B)
  Opt = A * 10 + B
END FUNCTION
FUNCTION Pick$(K, S$ LENGTH 10)
  Pick$ = LEFT$(S$, K)
END FUNCTION
FUNCTION Untyped(X)
  Untyped = X / 2
END FUNCTION
FUNCTION Self(Self)
  Self = 1
END FUNCTION
FUNCTION Slot(A)
  Slot = (PEEK(VARADDR A) - PEEK(VARADDR X)) \ 64
END FUNCTION
FUNCTION Dup(A, A)
  Dup = A
END FUNCTION
FUNCTION Div(N)
  Div = 100 \ N
END FUNCTION
X = 1.5 : I% = 3 : T$ = "abc"
FOR K = 1 TO 3
  PRINT Mix(X, I%, T$, K); X; I%; Mix(K + 0.5, K, "xy", 2.6); Mix((X), (I%), T$ + T$, -K); X; I%
NEXT K
R$ = ""
FOR K = 1 TO 4 : Fill K, R$ : Fill K * 2, (R$) : NEXT K : PRINT R$
FOR K = 1 TO 3 : PRINT Opt(K); Opt(K, K); : NEXT K : PRINT
FOR K = 1 TO 12 : PRINT Pick$(K MOD 5 + 1, "abcdefgh"); : NEXT K : PRINT
FOR K = 1 TO 3 : ON ERROR SKIP : PRINT Pick$(K, "abcdefghijkl") : PRINT VX.ERRNO; : NEXT K : PRINT
FOR K = 1 TO 3 : PRINT Untyped(K); : NEXT K
OPTION DEFAULT INTEGER
FOR K! = 1 TO 3 : PRINT Untyped(K!); : NEXT K!
OPTION DEFAULT NONE
FOR K! = 1 TO 3
  ON ERROR SKIP
  PRINT Untyped(K!);
  PRINT VX.ERRMSG$
NEXT K!
OPTION DEFAULT FLOAT
FOR K = 1 TO 3
  ON ERROR SKIP
  PRINT Self(K);
  PRINT VX.ERRMSG$
  ON ERROR SKIP
  PRINT Dup(K, K + 1);
  PRINT VX.ERRMSG$
NEXT K
ON ERROR IGNORE
FOR K = 2 TO -2 STEP -1
  PRINT Div(K); Div(K - 1);
  PRINT VX.ERRNO;
NEXT K
ON ERROR ABORT
PRINT
' a hole below the top of the table: the declarations look for the free slot
DIM H1(5), H2(5)
ERASE H1
FOR K = 1 TO 3 : PRINT Mix(K, K, "", K); Opt(K, 1); : NEXT K : PRINT
FOR K = 1 TO 3 : PRINT Slot(K + 0); : NEXT K : PRINT
PRINT "done"
' more call sites than the plans hold, each met twice
FOR K = 1 TO 2
  PRINT Opt(1, K); Opt(2, K); Opt(3, K); Opt(4, K); Opt(5, K); Opt(6, K); Opt(7, K); Opt(8, K);
  PRINT Opt(9, K); Opt(10, K); Opt(11, K); Opt(12, K); Opt(13, K); Opt(14, K); Opt(15, K);
  PRINT Opt(16, K); Opt(17, K); Opt(18, K); Opt(19, K); Opt(20, K); Opt(21, K)
NEXT K
' a call in an argument of the same function, and the same site reached again from inside it
FUNCTION Nest(N)
  IF N <= 0 THEN Nest = 1 ELSE Nest = Nest(Nest(N - 1) \ 2) + N
END FUNCTION
FOR K = 0 TO 4 : PRINT Nest(K); : NEXT K : PRINT
