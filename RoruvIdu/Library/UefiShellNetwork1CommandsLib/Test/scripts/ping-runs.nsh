@echo -off
# Runs against the stand-in IPv4 service of ping-runs.drivers, on virtual
# time: losses, replies to ignore, and failures on the way.
echo ping-runs: four echoes, the second lost
ping -n 4 192.0.2.3
echo ping-runs: status %lasterror%
echo ping-runs: nothing answers
ping -n 2 192.0.2.4
echo ping-runs: status %lasterror%
echo ping-runs: replies from another host and of another length are ignored
ping -n 2 -l 1200 192.0.2.5
echo ping-runs: status %lasterror%
echo ping-runs: a multicast target is answered by any host
ping -n 1 224.0.0.251
echo ping-runs: status %lasterror%
echo ping-runs: receive fails after the first reply
ping -n 3 192.0.2.6
echo ping-runs: status %lasterror%
echo ping-runs: a receive ends in an error after the first reply
ping -n 3 192.0.2.14
echo ping-runs: status %lasterror%
echo ping-runs: transmit fails after the first echo
ping -n 3 192.0.2.11
echo ping-runs: status %lasterror%
echo ping-runs: transmits that complete only when cancelled
ping -n 2 192.0.2.12
echo ping-runs: status %lasterror%
echo ping-runs: IPv6, the source taken from the interface
ping -_ip6 -n 2 2001:db8::1
echo ping-runs: status %lasterror%
echo ping-runs: IPv6, a reply that is not ICMPv6 is ignored
ping -_ip6 -n 1 -_s 2001:db8::2 2001:db8::5
echo ping-runs: status %lasterror%
