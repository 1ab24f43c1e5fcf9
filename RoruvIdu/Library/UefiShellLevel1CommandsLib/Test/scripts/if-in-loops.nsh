@echo -off
echo if-in-loops: a true condition runs its branch and skips else
if a == a then
  echo if-in-loops: then branch
else
  echo if-in-loops: else branch, wrong
endif
echo if-in-loops: a false condition runs else
if a == b then
  echo if-in-loops: then branch, wrong
else
  echo if-in-loops: else branch
endif
echo if-in-loops: blocks inside a loop
for %a in 1 2 3
  if %a == 2 then
    echo if-in-loops: two
  else
    echo if-in-loops: not two %a
  endif
endfor
echo if-in-loops: a loop inside a block
if x == x then
  for %b run (2 1)
    echo if-in-loops: value %b
  endfor
endif
echo if-in-loops: done
