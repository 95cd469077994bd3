' Block IFs whose searches may be kept: false blocks that end at ELSE or ENDIF, true blocks that
' skip their ELSE part, nested blocks, and ELSEIF chains whose conditions (with side effects)
' must be evaluated in order every time.
FUNCTION seen(x)
  PRINT "<"; x; ">";
  seen = x
END FUNCTION
FOR i = 1 TO 4
  IF i MOD 2 = 0 THEN
    PRINT "even";
    IF i = 4 THEN
      PRINT " four";
    ELSE
      PRINT " two";
    ENDIF
  ELSE
    PRINT "odd";
  ENDIF
  IF seen(i) = 1 THEN
    PRINT " one"
  ELSEIF seen(i * 10) = 20 THEN
    PRINT " two"
  ELSE IF seen(i * 100) = 300 THEN
    PRINT " three"
  ELSE
    PRINT " more"
  END IF
  IF i > 2 THEN PRINT "big" ELSE PRINT "small"
NEXT
n = 0
DO
  n = n + 1
  IF n < 3 THEN
    CONTINUE DO
  ENDIF
  PRINT "n ="; n
LOOP UNTIL n >= 5
ON ERROR SKIP
IF n = 0 THEN
  PRINT "never"
PRINT VX.Errno; VX.ErrMsg$
