' calls whose frames have one shape, at many depths, then another (the default type changed, a
' LOCAL made, a hole in the table, a global read beside the locals), with typed conditions,
' assignments and arguments in them
FUNCTION Tri(N)
  IF N <= 0 THEN
    Tri = 0
  ELSE
    Tri = N + Tri(N - 1)
  ENDIF
END FUNCTION
FUNCTION Swap(A, B%)
  IF A > B% THEN Swap = A * 10 + B% : EXIT FUNCTION
  Swap = Swap(B% + 0.5, A - 1) + A - B% * 2
END FUNCTION
FUNCTION Near(A, B)
  Near = A - B * G!
  IF Near < 0 THEN Near = -Near
END FUNCTION
FUNCTION Down(N)
  N = N - 1
  IF N > 0 THEN Down = Down(N) + N ELSE Down = 100
  N = N * 2
END FUNCTION
FUNCTION Late(N)
  IF N > 2 THEN
    LOCAL Q
    Q = N * 3
    Late = Q + Late(N - 1)
  ELSE
    Late = N + 0.25
  ENDIF
END FUNCTION
SUB Count(N, K%)
  IF N > 0 THEN
    PRINT N * K%;
    Count N - 1, K% + 1
  ENDIF
END SUB
G! = 2
FOR R = 1 TO 3
  PRINT Tri(R * 5); Swap(R, 3); Near(R, 1.5); Down(R + 2); Late(R + 2);
  Count R + 1, 2
  PRINT
NEXT R
OPTION DEFAULT INTEGER
PRINT Tri(7); Tri(7.6); Swap(2.6, 1); Near(5, 2); Down(4); Late(4)
OPTION DEFAULT FLOAT
PRINT Tri(7); Tri(7.6); Swap(2.6, 1); Near(5, 2); Down(4); Late(4)
DIM H1(3), H2(3)
ERASE H1
PRINT Tri(6); Swap(1, 2); Near(1, 1); Down(3); Late(5)
G! = 0.5
PRINT Tri(6); Swap(1, 2); Near(1, 1); Down(3); Late(5)
ERASE H2
PRINT Tri(6); Swap(1, 2); Near(1, 1); Down(3); Late(5)
' a call with no frame (a hole in the table) stopped part way through a typed expression of
' the routine, between calls with frames
FUNCTION Part(A, B)
  Part = A / (B - 1) + A
END FUNCTION
DIM H3(3)
X = 5 : Z2 = 0
FOR K = 1 TO 8
  IF K = 5 THEN ERASE H3
  ON ERROR SKIP
  R = Part(K + 3, 3 - 2 * (K = 5))
  PRINT R; VX.ERRNO;
  IF K = 5 THEN Z2 = 1000
NEXT
PRINT
' errors in an argument's typed expression, skipped, then the heap as it is left
Z = 0
FOR R = 1 TO 3
  ON ERROR SKIP
  PRINT Tri(R / Z);
  PRINT VX.ERRMSG$;
  ON ERROR SKIP
  PRINT Near(R, LOG(R - 1));
  PRINT VX.ERRMSG$; Tri(R)
NEXT R
MEMORY
