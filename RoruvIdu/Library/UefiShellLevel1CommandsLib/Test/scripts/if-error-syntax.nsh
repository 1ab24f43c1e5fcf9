@echo -off
# A keyword must hold its argument in the same word: "isint (5)" is a
# syntax error, and the script ends there.
echo before
if isint (5) then
  echo bad the block ran
endif
echo bad the script went on
