# A manual address the driver applies later: eth0's within a second, eth1's
# never, so ifconfig gives up after its 5 seconds.
ifconfig -s eth0 static 192.0.2.2 255.255.255.0 192.0.2.1
echo status %lasterror%
ifconfig -s eth1 static 192.0.2.3 255.255.255.0 192.0.2.1
echo status %lasterror%
ifconfig -l eth0
