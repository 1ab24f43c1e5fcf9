@echo -off
# Connectives of the if command go strictly from left to right, and the
# value is decided at the first "or" after a true value or "and" after a
# false one. Blocks nest; a false condition lands after its own else.
if a == b or b == b then
  echo ok false or true
endif
if a == a and b == c then
  echo bad true and false
else
  echo ok true and false is false
endif
if a == b and b == b or c == c then
  echo bad no precedence
else
  echo ok false and x or y is false
endif
if a == a or b == c and c == d then
  echo ok true or x and y is true
endif
if a == a or x then
  echo ok decided at the or
endif
if a == b and x then
  echo bad decided at the and
else
  echo ok decided false at the and
endif
if not a == b then
  echo ok not a == b
endif
if not isint(xyz) and isint(0x1F) then
  echo ok not isint and isint
endif
if 1 == 2 then
  echo bad outer
  if 1 == 1 then
    echo bad inner
  else
    echo bad inner else
  endif
else
  echo ok outer else after a nested block
  if 1 == 2 then
    echo bad nested
  else
    echo ok nested else
  endif
endif
IF x == y THEN
  echo bad upper case words
ELSE
  echo ok upper case words
ENDIF
echo if-logic done
