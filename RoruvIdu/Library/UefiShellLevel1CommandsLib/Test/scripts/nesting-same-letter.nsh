@echo -off
for %a in x y
  for %a in 1 2
    echo same-letter: inner %a
  endfor
  echo same-letter: outer %a
endfor
for %b in x y
  for %b run (1 2)
    echo same-letter: inner range %b
  endfor
  echo same-letter: outer after the range %b
endfor
echo same-letter: done
