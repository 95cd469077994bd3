PRINT FNfib(22)
END
DEF FNfib(N)
IF N < 2 THEN =N
=FNfib(N - 1) + FNfib(N - 2)
