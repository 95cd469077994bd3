' variables come into being in the order the text names them, whatever was looked up before
FOR I = 1 TO 3
  IF I = 2 THEN B = 5
  IF I = 3 THEN C$ = "x" + STR$(B)
  A = A + I
NEXT I
PRINT A; B; C$
CONST K = 7, L$ = "const"
PRINT K * 2; L$
ON ERROR SKIP : K = 3
PRINT VX.ErrMsg$; K
MEMORY
ERASE B
PRINT "B now"; B
B = 9 : PRINT B
DIM Q(3, 3)
FOR I = 0 TO 3 : FOR J = 0 TO 3 : Q(I, J) = I * 10 + J : NEXT J, I
PRINT Q(3, 2); Q(1, 1)
ERASE Q
ON ERROR SKIP : PRINT Q(1, 1)
PRINT VX.ErrMsg$
DIM Q(2) : Q(2) = 4 : PRINT Q(2)
ON ERROR SKIP : Q(3) = 1
PRINT VX.ErrMsg$
MEMORY
CLEAR
PRINT A; B
