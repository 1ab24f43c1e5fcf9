@echo -off
# A line whose quote is never closed cannot be split into words: it fails
# as its command would have. A command's failure does not stop a script,
# a control word's does.
echo unsplittable: before
echo "a quote left open
echo unsplittable: the script goes on past the echo
if "a == a then
  echo unsplittable: not reached
endif
echo unsplittable: not reached either
