' errors raised mid-expression, skipped and ignored, at the same statement with caches or not
DIM A(5)
FOR I = 1 TO 8
  ON ERROR SKIP
  X = 2 * A(I) + 1 / (I - 4)
  PRINT I; VX.Errno; X; VX.ErrMsg$
NEXT I
ON ERROR IGNORE
FOR I = 1 TO 3
  Y = LEN(STR$(I) + CHR$(300 * (I = 2)))
  PRINT I; Y; VX.ErrMsg$
  Z = A(I * 3) + A(I)
  PRINT Z; VX.ErrMsg$
NEXT I
ON ERROR ABORT
S$ = "abc"
FOR I = 1 TO 4
  ON ERROR SKIP 2
  T$ = MID$(S$, I) + LEFT$(S$, 5 - I) : PRINT T$ : PRINT "after"; I
NEXT I
GOSUB 1000
PRINT "end"; Q
END
1000 Q = Q + 1
IF Q < 3 THEN GOSUB 1000
RETURN
