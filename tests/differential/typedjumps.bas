10 ' IFs of each kept form whose condition runs by its types: a jump to a line number with more
20 ' after it on the line, a statement after THEN, a block IF; taken and not taken
30 FOR I = 1 TO 8
40 IF I MOD 3 = 0 THEN 70 : PRINT "not jumped";
50 IF I * 0.5 > 2 THEN PRINT "big"; ELSE PRINT "small";
60 IF I < 4 THEN PRINT " low"; : PRINT ".";
70 IF I = 2 OR I = 7 THEN
80   PRINT " two or seven";
90 ELSE
100  PRINT " other";
110 ENDIF
120 IF I >= 6 GOTO 140
130 PRINT " under six";
140 PRINT
150 NEXT I
160 ' the same forms with brackets in the condition (the separator is looked for past them)
170 A$ = ""
180 FOR I = 1 TO 8
190 A$ = A$ + CHR$(64 + I)
200 IF (I MOD 3) = 0 THEN 230 : PRINT "not jumped";
210 IF LEN(A$) > 4 THEN PRINT "long"; ELSE PRINT "short";
220 IF ABS(I - 4) < 2 THEN PRINT " near"; : PRINT ".";
230 IF INT(I / 2) = 2 THEN
240   PRINT " two";
250 ENDIF
260 IF ASC(A$) + (I) > 70 GOTO 280
270 PRINT " under";
280 IF LEN(A$) > 5 THEN A$ = RIGHT$(A$, 2)
290 PRINT " "; A$
300 NEXT I
