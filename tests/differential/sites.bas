' the same text resolving to other entries: ERASE and a slot reused, a new default type, labels
FOR K = 1 TO 3
  A = K : PRINT A;
  ERASE A
  B = K * 10 : PRINT B;
  ERASE B
NEXT K
PRINT
FOR K = 1 TO 4
  GOSUB Show
  ON ERROR SKIP : GOSUB Missing
  PRINT VX.ErrMsg$
  IF K = 2 THEN GOTO Later
Back:
NEXT K
SUB Here(N)
  LOCAL M
  M = N + X
  PRINT M; X;
END SUB
FOR K = 1 TO 3 : X = K : Here K : NEXT K
PRINT
FOR J% = 1 TO 2
  IF J% = 2 THEN OPTION DEFAULT INTEGER
  ON ERROR SKIP : PRINT X; X$ = "s" : PRINT VX.ErrMsg$
  ON ERROR SKIP : X = 5 : PRINT VX.ErrMsg$; X
NEXT J%
END
Show:
  PRINT "show"; K;
  RETURN
Later:
  PRINT "later";
  GOTO Back
