@echo -off
# Without any IP service (no drivers for this script) ping fails quietly
# with SHELL_ACCESS_DENIED, for IPv4 and IPv6 alike.
ping 192.0.2.1
echo ping-alone: status %lasterror%
ping -_ip6 2001:db8::1
echo ping-alone: IPv6 status %lasterror%
