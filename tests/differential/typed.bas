' Numeric expressions run often enough to be worked out by their types: integers and floats
' mixed in every operator, wrapping integers, MOD and comparisons of floats, the built-ins of a
' number, elements, errors mid-expression, and variables whose type or entry changes between
' runs of the same expression (OPTION DEFAULT, ERASE, a LOCAL of another type, a new variable).
DIM a(5), b%(5)
FOR i = 0 TO 5 : a(i) = i * 1.5 : b%(i) = i * 3 : NEXT
k% = 7
FOR i = 1 TO 4
  x = i * 0.25 - 0.5
  n% = i - 2
  PRINT k% + n%; k% - n%; k% * n%; k% / (n% + 3); x + k%; n% * x; k% ^ x; x ^ 2
  PRINT k% < n%; k% >= n%; x < n%; x <> n% / 4; x = -0.25; n% = -1; x <= 0; x > 0
  PRINT k% MOD (n% + 3); x MOD 1; (x + 7.6) MOD 3; 9.4 MOD (i + 0.5); n% MOD -1; k% AND n%; k% OR 8; k% XOR n%
  PRINT -x; -n%; NOT x; NOT n%; +x; a(i) + b%(i); a(i) * b%(i - 1); b%(i) MOD 4; a(i + 1) / b%(i)
  PRINT INT(x * 3); FIX(x * 3); INT(n%); ABS(x); ABS(n%); SGN(x); SGN(n%); SQR(i); LOG(i); SIN(x); COS(n%)
  PRINT 9223372036854775807 + n%; -9223372036854775807 - i - 1; 4611686018427387904 * i; 1 + 2 * 3 - 4 / 5
NEXT
' a division by zero and the built-ins' errors, each in an expression that ran before
FOR i = 3 TO -1 STEP -1
  ON ERROR SKIP : PRINT 10 / i; 10 MOD i; 10.5 MOD i; k% / i; x / (i * 1.0)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT SQR(i); LOG(i)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : PRINT INT(1E300 * i)
  PRINT VX.ErrMsg$
  ON ERROR SKIP : y = a(i + 2) + 1 : PRINT y
  PRINT VX.ErrMsg$
NEXT
' the same expression as its variable's entry and type change
FOR r! = 1 TO 3
  FOR c! = 1 TO 3 : t = c! * 2 + 0.5 : s = t / 2 : z2 = t : PRINT s; t MOD 2; STR$(t * 3 + 1); CHR$(64 + t * 2); z2; : NEXT
  PRINT
  ERASE t, s, z2
  IF r! = 1 THEN OPTION DEFAULT INTEGER ELSE OPTION DEFAULT FLOAT
NEXT
OPTION DEFAULT FLOAT
SUB Mixed(which)
  IF which = 1 THEN LOCAL v AS INTEGER ELSE LOCAL v AS FLOAT
  FOR j = 1 TO 3 : v = j * 2.6 : w = v / 2 + v MOD 3 : PRINT v; w; : NEXT
  PRINT
END SUB
FOR r = 1 TO 3 : Mixed r MOD 2 : NEXT
' a variable made between runs of an expression that names it: 0 first, then the new one
FOR i = 1 TO 4
  PRINT i + late * 2;
  IF i = 2 THEN late = 10
NEXT
PRINT
' a LET and an IF run by their types, then OPTION DEFAULT changed under them (no new variable)
FOR r! = 1 TO 2
  FOR c! = 1 TO 4
    ON ERROR SKIP : u = u + c!
    PRINT VX.ErrMsg$;
    ON ERROR SKIP : IF u > 5 THEN PRINT " big"; ELSE PRINT " small";
    PRINT VX.ErrMsg$;
  NEXT
  PRINT
  OPTION DEFAULT INTEGER
NEXT
OPTION DEFAULT FLOAT
PRINT u
' parts of numbers inside expressions of strings, beside a FUNCTION call that makes a new epoch
FUNCTION Twice(n)
  Twice = n * 2
END FUNCTION
FOR i = 1 TO 4
  q$ = CHR$(64 + i * 2 - 1) + STR$(Twice(i) + i MOD 3) + CHR$(65 + i) + STR$(i / 4 + k%)
  PRINT q$; LEN(q$ + STR$(i / 3 * 2));
NEXT
PRINT
' LEN and ASC of a string variable in numbers run by their types, the string changing and erased
FOR r! = 1 TO 2
  e$ = ""
  FOR c! = 1 TO 5
    IF LEN(e$) > 2 THEN PRINT "long";
    PRINT LEN(e$) * 2 + ASC(e$); ASC(e$) > 65;
    e$ = e$ + CHR$(64 + c!)
  NEXT
  PRINT
  ERASE e$
NEXT
' elements assigned numbers worked out by their types: written-out numbers, sums, a subscript
' out of range, a subscript that calls a FUNCTION, the array erased and made again as integers
FUNCTION Half(n)
  Half = n / 2
END FUNCTION
FOR r! = 1 TO 2
  IF r! = 1 THEN DIM g(6) ELSE DIM g(6) AS INTEGER
  FOR c! = 0 TO 7
    ON ERROR SKIP : g(c!) = 1
    PRINT VX.ErrMsg$;
    ON ERROR SKIP : g(c! - 1) = g(c! - 1) + c! * 2.5 + 0.25
  NEXT
  FOR c! = 2 TO 6 : g(Half(c!)) = 7 + c! : NEXT
  FOR c! = 0 TO 6 : PRINT g(c!); : NEXT
  PRINT
  ERASE g
NEXT
' every comparison of integers and of floats, each way round and equal; twice, so that the
' second time they are worked out by their types
FOR r! = 1 TO 2
  FOR cp% = 1 TO 3
    cq% = 2 : cpf = cp% : cqf = 2.0
    PRINT cp% < cq%; cp% > cq%; cp% <= cq%; cp% >= cq%; cp% = cq%; cp% <> cq%;
    PRINT cpf < cqf; cpf > cqf; cpf <= cqf; cpf >= cqf; cpf = cqf; cpf <> cqf;
    PRINT cp% < cqf; cpf > cq%; cp% <= cqf; cpf >= cq%; cp% = cqf; cpf <> cq%
  NEXT
NEXT
