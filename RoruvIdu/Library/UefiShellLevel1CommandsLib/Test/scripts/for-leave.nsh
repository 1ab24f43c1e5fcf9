@echo -off
# Loops left by goto keep their place. Coming back to a loop's line from
# above starts a set over, and a range goes on from the value it had.
for %p run (1 2)
  for %s in a b c
    echo for-leave: pass %p, set %s
    if %s == b then
      goto out1
    endif
  endfor
  :out1
  for %n run (1 9 3)
    echo for-leave: pass %p, range %n
    if %p == 1 and %n == 4 then
      goto out2
    endif
  endfor
  :out2
endfor
echo for-leave: done
