@echo -off
# The Shell pings the kernel at the other end of the TAP device: plain
# echoes, then 4,000-byte ones that go out and come back in fragments.
ifconfig -s eth0 static 192.0.2.2 255.255.255.0 192.0.2.1
echo ping-kernel: ifconfig status %lasterror%
ping -n 3 192.0.2.1
echo ping-kernel: status %lasterror%
ping -n 2 -l 4000 192.0.2.1
echo ping-kernel: status %lasterror%
ping -n 1 192.0.2.99
echo ping-kernel: nobody there, status %lasterror%
