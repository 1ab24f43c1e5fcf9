# What the previous run set is there again.
ifconfig -l
echo status %lasterror%
