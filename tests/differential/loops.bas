' FOR statements that may be kept split: steps up and down, loops that never run, a FOR reached
' again by GOTO, limits that call a FUNCTION or use the variable, integer variables, a variable
' the FOR creates, and the errors, which must come again every time.
FUNCTION lim(x)
  PRINT "(lim"; x; ")";
  lim = x
END FUNCTION
FOR r = 1 TO 2
  FOR i = 1 TO 3 : PRINT i; : NEXT i
  FOR j% = 10 TO 1 STEP -3 : PRINT j%; : NEXT
  FOR k = 5 TO 1 : PRINT "never"; : NEXT k
  FOR m = 1 TO lim(2) STEP lim(1) : PRINT m; : NEXT m
  FOR n = 2 TO n * 3 : PRINT n; : NEXT n
  FOR fresh = 0.5 TO 1.5 STEP 0.25 : PRINT fresh; : NEXT
  c = 0
again:
  FOR g = 1 TO 2
    c = c + 1
    IF c = 2 THEN GOTO again
    PRINT "g"; g; c;
  NEXT g
  PRINT
NEXT r
s$ = "x"
CONST lim2 = 4
FOR r = 1 TO 2
  ON ERROR SKIP : FOR s$ = 1 TO 2
  PRINT VX.ErrMsg$
  ON ERROR SKIP : FOR lim2 = 1 TO 2
  PRINT VX.ErrMsg$
  ON ERROR SKIP : FOR q = 1 TO
  PRINT VX.ErrMsg$
  ON ERROR SKIP : FOR q = "a" TO 2
  PRINT VX.ErrMsg$
NEXT r
FOR z = 1 TO 2
PRINT "no next"
