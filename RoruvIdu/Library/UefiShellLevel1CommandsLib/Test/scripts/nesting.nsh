@echo -off
echo nesting: two letters
for %a in x y
  for %b run (1 2)
    echo nesting: %a%b
  endfor
endfor
echo nesting: an inner loop left by goto goes on from its value
for %c in p q
  for %d run (1 3)
    echo nesting: inner %c%d
    goto nextc
  endfor
  :nextc
  echo nesting: after inner %c
endfor
echo nesting: three levels
for %a run (1 2)
  for %b run (1 2)
    for %c in z
      echo nesting: %a%b%c
    endfor
  endfor
endfor
echo nesting: done
