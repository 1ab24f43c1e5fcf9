@echo -off
# A script that runs itself: the nesting stops at its limit with an error
# in the innermost script, and every script that called it goes on.
echo nesting-limit: in
nesting-limit.nsh
echo nesting-limit: back
