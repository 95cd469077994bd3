' OPTION DEFAULT and OPTION EXPLICIT change what a name means between runs of the same text
OPTION DEFAULT INTEGER
A = 7 / 2 : PRINT A
B! = 7 / 2 : PRINT B!
FOR I = 1 TO 3 : S = S + I / 2 : NEXT : PRINT S
OPTION EXPLICIT
DIM X AS FLOAT, Y$
X = 1.5 : Y$ = "y" : PRINT X; Y$
ON ERROR SKIP : Z = 1
PRINT VX.ErrMsg$
SUB Try(N)
  LOCAL W
  W = N * 2
  PRINT W;
  IF N > 0 THEN Try N - 1
END SUB
Try 3
PRINT
