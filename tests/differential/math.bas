' Built-in functions of one argument, decoded with it: integers and floats, blanks, nesting, an
' argument too long for the stack copy, and each one's errors (a string where a number belongs
' and the reverse, a negative or zero argument, out of range, a second argument).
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
FOR i = 1 TO 2
  x = i * 2.5 - 4
  PRINT INT(x); FIX(x); ABS(x); ABS(-i); SGN(x); SGN(0); INT(i); FIX(-i)
  PRINT LEN("abc" + STR$(i)); ASC("A" + STR$(i)); ASC(""); CHR$(64 + i); CHR$( 65.6 ); LEN(CHR$(i))
  PRINT SIN(i + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1)
  ON ERROR SKIP : PRINT CHR$(256)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT CHR$(-i)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT CHR$("a")
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT LEN(5)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT ASC(i)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT INT("x")
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT INT(1E300)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT ABS(-9223372036854775808)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT ABS(-1E300)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT SGN("s")
  PRINT VX.ErrMsg$
NEXT
' MOD: integers and floats (rounded), negative operands, by -1 and by 0, a string, a float too big
FOR K = -3 TO 3
  ON ERROR SKIP
  PRINT 7 MOD K; -7 MOD K; 7.5 MOD K; 2.5 MOD K; -2.5 MOD K; K MOD 2.5; 9E18 MOD K
  PRINT
NEXT K
PRINT VX.ErrMsg$
ON ERROR IGNORE
A = 1E300 MOD 7 : PRINT VX.ErrMsg$
B = 7 MOD 1E300 : PRINT VX.ErrMsg$
C = "x" MOD 2 : PRINT VX.ErrMsg$
D% = 17 : E% = 5 : PRINT D% MOD E%; D% MOD -E%; -D% MOD E%
ON ERROR ABORT
