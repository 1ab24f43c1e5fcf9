@echo -off
fs0:
# The general commands as a script uses them.
echo general: echo joins its words with single blanks
echo
echo -on
echo
echo -off
ver -s
ver -s -t
echo general: status %lasterror%
alias gn echo
gn general: an alias stands for its command
alias -d gn
gn general: not reached
echo general: status %lasterror%
cls 8
echo general: status %lasterror%
type mixed.txt
type wide.txt
type -a wide.txt
type nothing.txt
echo general: type of a missing file, status %lasterror%
type mixed.txt nothing.txt wide.txt
echo general: type stops at a missing file, status %lasterror%
touch nothing.txt
echo general: touch of a missing file, status %lasterror%
touch mixed.txt
echo general: touch status %lasterror%
touch ro-kept.txt
echo general: touch of a read-only file, status %lasterror%
help
help special -b
help nosuch
echo general: done
