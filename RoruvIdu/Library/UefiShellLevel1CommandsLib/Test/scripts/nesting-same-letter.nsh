@echo -off
for %a in x y
  for %a in 1 2
    echo same-letter: inner %a
  endfor
  echo same-letter: outer %a
endfor
echo same-letter: done
