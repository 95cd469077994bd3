' Calls whose argument and parameter lists may be kept split: the same call sites again and
' again, omitted and string arguments, typed parameters, FUNCTIONs in the
' arguments, and the argument errors, which must come again every time.
SUB Show(A, B$, C AS INTEGER)
  PRINT "["; A; "|"; B$; "|"; C; "]";
END SUB
FUNCTION Join$(A$, B$)
  Join$ = A$ + "-" + B$
END FUNCTION
FUNCTION Twice(X)
  Twice = X * 2
END FUNCTION
FOR I = 1 TO 3
  Show I, "s" + STR$(I), I * 1.6
  Show(Twice(I), Join$("a", STR$(I)), Twice(Twice(I)))
  ON ERROR SKIP : Show , "gap"
  PRINT VX.ErrMsg$
  Show I
  PRINT Join$(Join$("x", "y"), "z"); Twice( I + 1 )
NEXT
FOR I = 1 TO 2
  ON ERROR SKIP : Show 1, 2, 3
  PRINT VX.ErrMsg$
  ON ERROR SKIP : Show 1, "b", "c"
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT Twice(1, 2)
  PRINT VX.ErrMsg$
NEXT
