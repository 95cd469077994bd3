' elements read and assigned at the same text again and again: float and integer subscripts,
' subscripts below the base and beyond the bounds, a string subscript, elements of elements,
' a local array in a recursion, an array parameter, OPTION BASE 1 after ERASE
ON ERROR IGNORE
DIM A(6), N%(3, 3), S$(2) LENGTH 3
FOR I = 0 TO 6 : A(I) = I * 1.5 : NEXT I
FOR X = -1 TO 7.5 STEP 0.75
  PRINT A(X); A(A(2)); VX.ErrMsg$
NEXT X
FOR I = 0 TO 4
  N%(I, 3 - I) = I : PRINT N%(I, 3 - I); N%(3 - I, I) * 2; VX.ErrMsg$
NEXT I
T$ = "1"
FOR I = 1 TO 2 : PRINT A(T$); VX.ErrMsg$ : A(T$) = 1 : PRINT VX.ErrMsg$ : NEXT I
FOR I = 0 TO 3 : S$(I) = STRING$(I + 1, "s") : PRINT S$(I); VX.ErrMsg$ : NEXT I
FUNCTION Walk(D)
  LOCAL W(3)
  W(D MOD 4) = D
  IF D > 0 THEN Walk = Walk(D - 1) + W(D MOD 4) ELSE Walk = W(0)
END FUNCTION
FOR I = 1 TO 2 : PRINT Walk(6); : NEXT I : PRINT
SUB Sum(V(), K)
  LOCAL I, T
  FOR I = 0 TO K : T = T + V(I) : V(I) = -V(I) : NEXT I
  PRINT T;
END SUB
FOR I = 1 TO 2 : Sum A(), 6 : NEXT I : PRINT
FOR K = 1 TO 2
  ERASE A
  IF K = 2 THEN OPTION BASE 1
  DIM A(3)
  FOR I = 0 TO 4 : A(I) = I : PRINT A(I); VX.ErrMsg$ : NEXT I
NEXT K
