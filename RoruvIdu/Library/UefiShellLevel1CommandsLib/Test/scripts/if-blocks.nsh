@echo -off
echo if-blocks: nested blocks, each else with its own if
for %a in 1 2 3 4
  if %a == 1 then
    if x == x then
      echo if-blocks: %a inner then
    else
      echo if-blocks: %a inner else, wrong
    endif
  else
    if %a == 2 then
      echo if-blocks: %a second
    else
      if %a == 3 then
        echo if-blocks: %a third
      endif
      echo if-blocks: %a outer else
    endif
  endif
endfor
echo if-blocks: a false block passes over the nested ifs and their elses
if a == b then
  if a == a then
    echo if-blocks: wrong
  else
    echo if-blocks: wrong
  endif
else
  echo if-blocks: outer else
endif
echo if-blocks: a line that is not an if line by its word still runs if
@if a == b then
  echo if-blocks: wrong
endif
echo if-blocks: an if without its endif is reported
if z == z then
  echo if-blocks: never
echo if-blocks: done, wrong
