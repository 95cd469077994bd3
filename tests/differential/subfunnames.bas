' names of SUBs and FUNCTIONs met by declarations again and again: a parameter, a LOCAL and a
' variable named like one are refused each time, other names of the same letters are not
ON ERROR IGNORE
SUB Total
END SUB
FUNCTION Twice(N)
  Twice = N * 2
END FUNCTION
FUNCTION F(Total)
  F = Total
END FUNCTION
SUB G(A)
  LOCAL Twice
  PRINT A;
END SUB
SUB H(Totals, Twic)
  PRINT Totals + Twic;
END SUB
FOR K = 1 TO 3
  PRINT F(K); VX.ErrMsg$
  G K : PRINT VX.ErrMsg$
  H K, K : PRINT
  Total = K : PRINT VX.ErrMsg$; Twice(K)
NEXT K
