10 ' GOTO and GOSUB by label and by line number, run many times from the same statements; searches
20 ' that fail repeat their errors; a target read from an expression is looked for each time
30 S = 0 : N = 0
40 FOR I = 1 TO 30
50   GOSUB Bump
60   IF I MOD 3 = 0 THEN GOTO 90
70   N = N + 1
80   GOTO 100
90   N = N + 10
100 NEXT I
110 PRINT "S"; S; " N"; N
120 ON ERROR SKIP
130 FOR I = 1 TO 3
140   ON ERROR SKIP
150   GOTO 9999
160   PRINT I; VX.Errno; VX.ErrMsg$
170   ON ERROR SKIP
180   GOSUB Nowhere
190   PRINT I; VX.Errno; VX.ErrMsg$; " depth ok"
200 NEXT I
210 ' the line jumped to is worked out from its text each time
220 FOR I = 1 TO 4
230   T = 260 + 20 * (I MOD 2)
240   ON ERROR SKIP
250   GOTO (T)
260   PRINT "at 260"; I
270   GOTO 290
280   PRINT "at 280"; I
290 NEXT I
300 ' too deep: the nesting is checked before the label is looked for
310 D = 0
320 ON ERROR IGNORE
330 GOSUB Deep
340 PRINT "deep"; D; " "; VX.ErrMsg$
350 GOSUB 9998
360 PRINT VX.ErrMsg$
362 ' a RETURN met again with nothing to return to; a GOSUB met again at the nesting limit
364 FOR I = 1 TO 3 : ON ERROR SKIP : RETURN : PRINT I; VX.ErrMsg$ : NEXT I
366 D = 0 : GOSUB Deep2 : PRINT "deep2"; D; " "; VX.ErrMsg$
370 ON ERROR ABORT
380 END
390 Bump:
400 S = S + I
410 RETURN
420 Deep:
430 D = D + 1
440 IF D = 50 THEN GOSUB Missing
445 IF D < 50 THEN GOSUB Deep
450 RETURN
460 Deep2:
470 D = D + 1
480 GOSUB Deep2
490 RETURN
