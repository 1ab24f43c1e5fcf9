# ifconfig's messages and statuses on an interface of the IPv4 driver.
ifconfig
echo status %lasterror%
ifconfig -c eth0
echo status %lasterror%
ifconfig -l -r
echo status %lasterror%
ifconfig -x
echo status %lasterror%
ifconfig -l eth0 eth1
echo status %lasterror%
ifconfig -s
echo status %lasterror%
ifconfig -s eth0
echo status %lasterror%
ifconfig -l eth9
echo status %lasterror%
ifconfig -s eth9 dhcp
echo status %lasterror%
ifconfig -s eth0 dhcp static 192.0.2.2 255.255.255.0 192.0.2.1
echo status %lasterror%
ifconfig -s eth0 dhcp dhcp
echo status %lasterror%
ifconfig -s eth0 DHCP
echo status %lasterror%
ifconfig -s eth0 permanent
echo status %lasterror%
ifconfig -s eth0 static 192.0.2.2 255.255.255.0 192.0.2.0
echo status %lasterror%
ifconfig -s eth0 static 192.0.2.2 255.255.255.0 192.0.2.255
echo status %lasterror%
ifconfig -s eth0 static 192.0.2.2 255.255.255.0
echo status %lasterror%
ifconfig -s eth0 static 192.0.2.300 255.255.255.0 192.0.2.1
echo status %lasterror%
ifconfig -s eth0 dns 192.0.2.53 10.0.0
echo status %lasterror%
# The gateway check's edges: a /30 still has no room for .3, no mask
# allows 0.0.0.0; a /31, a mask with a hole and the all-ones mask are not
# checked, so the request gets as far as the unknown word that ends it.
ifconfig -s eth0 static 192.0.2.2 255.255.255.252 192.0.2.3
ifconfig -s eth0 static 192.0.2.2 255.255.255.0 0.0.0.0
ifconfig -s eth0 static 192.0.2.2 255.255.255.254 192.0.2.0 DHCP
ifconfig -s eth0 static 192.0.2.2 255.255.255.254 192.0.2.255 DHCP
ifconfig -s eth0 static 192.0.2.2 255.0.255.0 192.0.2.0 DHCP
ifconfig -s eth0 static 192.0.2.2 255.255.255.255 0.0.0.0 DHCP
echo status %lasterror%
# A refused request changed nothing: still the static policy, no address.
ifconfig -l eth0
ifconfig -s eth0 static 192.0.2.2 255.255.255.0 192.0.2.1 dns 192.0.2.53 192.0.2.54
echo status %lasterror%
ifconfig -l eth0
echo status %lasterror%
# Under DHCP the servers are the lease's.
ifconfig -r eth0
echo status %lasterror%
ifconfig -s eth0 dns 192.0.2.53
echo status %lasterror%
ifconfig -s eth0 static 192.0.2.2 255.255.255.0 192.0.2.1
echo status %lasterror%
