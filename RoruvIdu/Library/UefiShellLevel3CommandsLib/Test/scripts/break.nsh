@echo -off
fs0:
# A Ctrl-C comes while type prints the first of its files (the keys of
# break.keys). It ends type, with the rest of its files, and stops the
# script it ran in and the script that called that one.
goto call%1
:call
echo break: type is broken off in its first file
break.nsh inner
echo break: not reached, the break stops the caller too
goto end
:callinner
type break-a.txt break-b.txt
echo break: not reached, the script stops after the broken line
:end
