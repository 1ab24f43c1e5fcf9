@echo -off
echo for-zero-step: a step of 0 is refused, not looped on
for %n run (1 10 0)
  echo value %n
endfor
echo for-zero-step: not reached
