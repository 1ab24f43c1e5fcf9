@echo -off
# ping against the stand-in IPv4 service of ping.drivers, on virtual
# time; the target's last byte picks how the peer behaves.
echo ping: arguments
ping
echo ping: status %lasterror%
ping 192.0.2.1 192.0.2.3
echo ping: status %lasterror%
ping -n 0 192.0.2.1
ping -n 10001 192.0.2.1
ping -l 15 192.0.2.1
ping -l 32769 192.0.2.1
ping -l many 192.0.2.1
ping -s 192.0.2 192.0.2.1
ping 192.0.2.256
ping -x 192.0.2.1
ping 192.0.2.1 -n
ping -_s
echo ping: status %lasterror%
ping 169.254.3.4
echo ping: link-local status %lasterror%
ping -s 198.51.100.7 192.0.2.1
echo ping: no interface status %lasterror%
ping -_ip6 fe80::1
echo ping: IPv6 link-local status %lasterror%
ping -_ip6 -s 2001:db8::9 2001:db8::1
echo ping: no IPv6 interface status %lasterror%
ping -_ip6 -s 192.0.2.2 2001:db8::1
echo ping: a child that refuses its configuration
ping -_ip6 -s fe80::2 fe80::1
echo ping: status %lasterror%
echo ping: every echo answered
ping -n 2 192.0.2.1
echo ping: status %lasterror%
ping -n 1 -l 32768 -s 192.0.2.2 192.0.2.1
echo ping: status %lasterror%
echo ping: the largest count and the edges of link-local
ping -n 10000 192.0.2.8
ping -n 1 169.254.0.1
ping -n 1 169.254.255.1
echo ping: not link-local status %lasterror%
echo ping: transmit failures
ping -s 192.0.2.2 192.0.2.8
echo ping: status %lasterror%
ping 192.0.2.9
echo ping: status %lasterror%
ping 192.0.2.10
echo ping: status %lasterror%
