s = 0
for i = 1 to 200000
  gosub addone
next i
print s
end
label addone
  s = s + 1
  return
