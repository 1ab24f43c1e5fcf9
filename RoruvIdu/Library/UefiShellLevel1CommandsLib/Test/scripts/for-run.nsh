@echo -off
echo for-run: (1 3)
for %n run (1 3)
  echo value %n
endfor
echo for-run: (3 1)
for %n run (3 1)
  echo value %n
endfor
echo for-run: (1 5 2)
for %n run (1 5 2)
  echo value %n
endfor
echo for-run: (1 6 2)
for %n run (1 6 2)
  echo value %n
endfor
echo for-run: range -3 -1
for %n run (-3 -1)
  echo value %n
endfor
echo for-run: range 10 1 -4
for %n run (10 1 -4)
  echo value %n
endfor
echo for-run: (5 5)
for %n run (5 5)
  echo value %n
endfor
echo for-run: range 1 5 -1
for %n run (1 5 -1)
  echo value %n
endfor
echo for-run: (0x10 0x12)
for %n run (0x10 0x12)
  echo value %n
endfor
echo for-run: (1 3 )
for %n run (1 3 )
  echo value %n
endfor
echo for-run: ( 0x2 4 ) with blanks inside the parentheses
for %n run ( 0x2 4 )
  echo value %n
endfor
echo for-run: RUN in capitals, with steps of half a million
for %n RUN (0 999999 500000)
  echo value %n
endfor
echo for-run: the loop takes its variable away, after %n
echo for-run: done
