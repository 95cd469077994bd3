' RND in expressions worked out by their types: alone, in sums, conditions, subscripts and a
' routine's frame, with and without brackets, an argument that is never read (out of range, a
' FUNCTION call, text long enough for a temporary), and the order it is drawn in beside others
DIM A(9)
FUNCTION Pick(N)
  Pick = INT(RND(N) * N) + RND * 0
END FUNCTION
FUNCTION Noisy(K)
  PRINT "noisy";
  Noisy = K
END FUNCTION
R = 0
FOR I = 1 TO 200
  X = RND(1)
  R = R + RND(1) * 2 - X
  IF RND(1) < 0.25 THEN A(INT(RND(1) * 10)) = A(INT(RND(1) * 10)) + 1
  Y = RND + RND(A(99)) + RND(Noisy(1))
  Z = RND(1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15 + 16 + 17 + 18 + 19 + 20 + 21 + 22 + 23) * 2
  S = S + Pick(I MOD 7 + 1) + Y + Z
NEXT I
PRINT INT(R * 1000); INT(S * 1000)
FOR I = 0 TO 9 : PRINT A(I); : NEXT I
PRINT
MEMORY
