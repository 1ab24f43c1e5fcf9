@echo -off
# The unary tests and the error-status operands of the if command. The
# script's own name (%0) is a file that exists.
if exist %0 then
  echo ok exist of the script
endif
if exists(%0) then
  echo ok exists of the script in one word
endif
if not exist %0.missing then
  echo ok not exist of a missing file
endif
if available(%0) then
  echo ok the script is available
endif
if isint(42) and isint(0x2A) and isint(2A) then
  echo ok isint of numbers
endif
if isint(4x2) then
  echo bad isint of 4x2
else
  echo ok 4x2 is no number
endif
if profile(NoSuchProfile) then
  echo bad unknown profile
else
  echo ok unknown profile
endif
if efierror(14) ne 14 then
  echo ok efierror sets the error bit
endif
if efierror(0xE) == efierror(14) then
  echo ok efierror in hexadecimal
endif
if efierror(14) ugt 0x7FFFFFFF and efierror(14) lt 0 then
  echo ok efierror is negative when signed
endif
if oemerror(1) ugt pierror(1) and pierror(1) ugt efierror(1) then
  echo ok oemerror over pierror over efierror
endif
echo if-tests done
