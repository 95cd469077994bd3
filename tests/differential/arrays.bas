' array elements at the same text: bounds, subscripts that call a FUNCTION which changes the
' table, a scalar written with brackets, strings, ERASE and DIM again
ON ERROR IGNORE
DIM A(5), S$(3) LENGTH 10, M%(2, 3)
FUNCTION Grow(N)
  STATIC_ = STATIC_ + 1
  Grow = N
END FUNCTION
FOR I = 0 TO 7
  A(I) = I * 2 : PRINT A(I); VX.ErrMsg$
NEXT I
FOR I = 1 TO 3
  S$(I) = STRING$(I, "x") : PRINT S$(I); LEN(S$(I - 1));
NEXT I
PRINT
FOR I = 0 TO 2 : FOR J = 0 TO 3 : M%(I, J) = I * J : NEXT J : NEXT I
PRINT M%(2, 3); M%(1, 2)
FOR I = 1 TO 3
  A(Grow(I)) = A(Grow(I)) + 1 : NEW_ONE = I : PRINT A(I); STATIC_;
NEXT I
PRINT
B = 4
FOR I = 2 TO -1 STEP -1
  PRINT B(I); VX.ErrMsg$
NEXT I
FOR K = 1 TO 2
  PRINT M%(1); VX.ErrMsg$
  PRINT A(1, 1); VX.ErrMsg$
  ERASE A
  DIM A(2) : A(2) = K : PRINT A(2)
  A(3) = 1 : PRINT VX.ErrMsg$
  ERASE A
  DIM A(5)
NEXT K
