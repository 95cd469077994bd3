REM many IF statements in one loop: each keeps its own split
S = 0
FOR I = 1 TO 20000
  IF mod(I, 2) = 0 THEN S = S + 0
  IF mod(I, 3) = 0 THEN S = S + 1
  IF mod(I, 4) = 0 THEN S = S + 2
  IF mod(I, 5) = 0 THEN S = S + 3
  IF mod(I, 6) = 0 THEN S = S + 4
  IF mod(I, 7) = 0 THEN S = S + 5
  IF mod(I, 8) = 0 THEN S = S + 6
  IF mod(I, 9) = 0 THEN S = S + 7
  IF mod(I, 10) = 0 THEN S = S + 8
  IF mod(I, 11) = 0 THEN S = S + 9
  IF mod(I, 12) = 0 THEN S = S + 10
  IF mod(I, 13) = 0 THEN S = S + 11
  IF mod(I, 14) = 0 THEN S = S + 12
  IF mod(I, 15) = 0 THEN S = S + 13
  IF mod(I, 16) = 0 THEN S = S + 14
  IF mod(I, 17) = 0 THEN S = S + 15
  IF mod(I, 18) = 0 THEN S = S + 16
  IF mod(I, 19) = 0 THEN S = S + 17
  IF mod(I, 20) = 0 THEN S = S + 18
  IF mod(I, 21) = 0 THEN S = S + 19
  IF mod(I, 22) = 0 THEN S = S + 20
  IF mod(I, 23) = 0 THEN S = S + 21
  IF mod(I, 24) = 0 THEN S = S + 22
  IF mod(I, 25) = 0 THEN S = S + 23
  IF mod(I, 26) = 0 THEN S = S + 24
  IF mod(I, 27) = 0 THEN S = S + 25
  IF mod(I, 28) = 0 THEN S = S + 26
  IF mod(I, 29) = 0 THEN S = S + 27
  IF mod(I, 30) = 0 THEN S = S + 28
  IF mod(I, 31) = 0 THEN S = S + 29
  IF mod(I, 32) = 0 THEN S = S + 30
  IF mod(I, 33) = 0 THEN S = S + 31
  IF mod(I, 34) = 0 THEN S = S + 32
  IF mod(I, 35) = 0 THEN S = S + 33
  IF mod(I, 36) = 0 THEN S = S + 34
  IF mod(I, 37) = 0 THEN S = S + 35
  IF mod(I, 38) = 0 THEN S = S + 36
  IF mod(I, 39) = 0 THEN S = S + 37
  IF mod(I, 40) = 0 THEN S = S + 38
  IF mod(I, 41) = 0 THEN S = S + 39
  IF mod(I, 42) = 0 THEN S = S + 40
  IF mod(I, 43) = 0 THEN S = S + 41
  IF mod(I, 44) = 0 THEN S = S + 42
  IF mod(I, 45) = 0 THEN S = S + 43
  IF mod(I, 46) = 0 THEN S = S + 44
  IF mod(I, 47) = 0 THEN S = S + 45
  IF mod(I, 48) = 0 THEN S = S + 46
  IF mod(I, 49) = 0 THEN S = S + 47
NEXT I
PRINT S
