@echo -off
fs0:
# Redirection to or from a folder is refused, empty or not, and the folder
# stays. A refusal ends the script that holds it, so each is tried in a
# script of its own.
dir-tries\out.nsh
dir-tries\out-ascii.nsh
dir-tries\err.nsh
dir-tries\append.nsh
dir-tries\full.nsh
dir-tries\in.nsh
dir-tries\root.nsh
echo redirect: the folders are still there
echo y > empty\new.txt
type empty\new.txt
type full\inside.txt
echo redirect: done
