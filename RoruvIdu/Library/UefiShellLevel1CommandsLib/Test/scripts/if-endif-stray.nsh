@echo -off
echo if-endif-stray: an endif after nested blocks that are closed closes nothing
if a == a then
  if b == b then
    echo if-endif-stray: inner
  endif
endif
echo if-endif-stray: between
endif
echo if-endif-stray: never
