@echo -off
echo stall: a short wait
stall 1000
echo stall: no wait at all
stall 0
echo stall: done
