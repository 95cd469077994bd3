' Built-in functions and statements read copies of the program's text (their argument texts,
' the pieces of argument lists), which the decoded expressions may stand in for. Copies that
' agree with another place of the program only in part, an expression that goes on after a blank,
' and a FUNCTION in an argument must all read as the text reads.
FUNCTION twice(x)
  twice = x * 2
END FUNCTION
FOR i = 1 TO 3
  PRINT MID$("abcdef", i, 2); LEFT$("xyz", i); RIGHT$("xyz", 21 - 20); MID$("abcdef", 2, 21 MOD 4)
  PRINT CHR$(65 + i); CHR$(6 + i * 10 + 50); STR$(i * 1.5); VAL("12" + STR$(i)); VAL("2" + "1")
  PRINT MAX(i, 2, 21); MIN(21, i, 2); INT(i / 2 + 0.25); ABS(-i - 10); ABS(twice(i) - 21)
  a$ = "q" + CHR$(48 + i) : PRINT a$, LEN(a$ + "xx"), INSTR("a1a2a3", "a" + CHR$(48 + i))
  PRINT twice(i + 1), twice(twice(i)), MID$("abcdef", twice(1), i)
NEXT
ON ERROR SKIP : PRINT MID$("abcdef", 2 1)
PRINT VX.ERRNO; "after the syntax error"
ON ERROR SKIP : PRINT LEFT$("abcdef", 2) 1
PRINT VX.ERRNO; "after the second"
PRINT ABS(2 -)
