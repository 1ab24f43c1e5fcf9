ifconfig -s eth0 static 192.0.2.2 255.255.255.0 192.0.2.1
echo status %lasterror%
stall 5000000
