' Built-in functions of one number, decoded with their argument: integers and floats, blanks,
' nesting, and each one's errors (a string, a negative or zero argument, a second argument).
FOR i = -1 TO 2
  x = i * 0.75
  PRINT SIN(x); COS( x ); TAN(x + 1); ATN(i); EXP(i); SQR(ABS(x) + i * i)
  PRINT SQR(SQR(16 + i)); LOG(EXP(x)); SIN(COS(SIN(i)))
NEXT
FOR i = 1 TO 2
  ON ERROR SKIP : PRINT SQR(-i)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT LOG(i - 1)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT LOG(-i)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT SIN("a")
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT COS(1, 2)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT EXP(1000)
  PRINT VX.ErrMsg$
NEXT
