' a site inside a recursive SUB, met at every depth: a global until a LOCAL of its name is made
' at that depth, the new frame's entries in the slots of the last frame at the same depth
Z = 7
SUB S(D)
  LOCAL I
  FOR I = 1 TO 3
    PRINT Z;
    IF I = 2 THEN
      LOCAL Z
      Z = D * 10 + I
    ENDIF
  NEXT I
  PRINT D
  IF D < 4 THEN S(D + 1)
  PRINT Z;
END SUB
FOR K = 1 TO 3 : S(K MOD 2) : PRINT : NEXT K
PRINT Z
