@echo -off
# Comparisons of the if command: numbers, text, case and the signed and
# unsigned operators. Every check prints one line; "bad" never shows.
if 5 gt 10 then
  echo bad 5 gt 10
else
  echo ok 5 gt 10 is false
endif
if pear gt apple then
  echo ok pear gt apple
endif
if /s 5 gt 10 then
  echo ok with s 5 gt 10 compares text
endif
if face == FACE then
  echo ok face == FACE as numbers
endif
if 10 == A then
  echo ok 10 == A
endif
if 0x10 eq 16 then
  echo ok 0x10 eq 16
endif
if -1 lt 0 then
  echo ok minus1 lt 0
endif
if -1 ult 0 then
  echo bad minus1 ult 0
else
  echo ok minus1 ult 0 is false
endif
if -1 le 0 then
  echo ok minus1 le 0
endif
if -1 ge -2 then
  echo ok minus1 ge minus2
endif
if -2 gt -3 then
  echo ok minus2 gt minus3
endif
if -1 ule 0 then
  echo bad minus1 ule 0
else
  echo ok minus1 ule 0 is false
endif
if 0 ule -1 then
  echo ok 0 ule minus1
endif
if 3 ge 3 then
  echo ok 3 ge 3
endif
if 4 le 3 then
  echo bad 4 le 3
endif
if 4 uge 5 then
  echo bad 4 uge 5
endif
if 4 ule 5 then
  echo ok 4 ule 5
endif
if 2 ne 3 then
  echo ok 2 ne 3
endif
if x ne X then
  echo ok x ne X
endif
if /i x ne X then
  echo bad with i x ne X
else
  echo ok with i x ne X is false
endif
if /i x gt Y then
  echo bad with i x gt Y
else
  echo ok with i x gt Y is false
endif
if /i Pear == pEAR then
  echo ok with i Pear == pEAR
endif
if /s /i Five == five then
  echo ok with s and i Five == five
endif
if a == /i then
  echo bad a == with i
else
  echo ok with i is only a flag in front
endif
echo if-compare done
