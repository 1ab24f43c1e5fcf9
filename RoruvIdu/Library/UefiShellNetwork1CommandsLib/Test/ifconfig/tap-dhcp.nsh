ifconfig -s eth0 dhcp
echo status %lasterror%
stall 3000000
ifconfig -l eth0
stall 4000000
