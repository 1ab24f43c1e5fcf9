@echo -off
# connect -c over the test drivers of connect.nsh and the PCI world of
# DriverModelPci (its PCI bus driver 0F, root bridge 10, USB host driver
# 11), which set the console variables: ConOut a USB class path, ConIn
# child 1 of the test root, ConInDev child 0 and the USB class path, and
# ErrOut a path whose first node has no length.
devtree
drivers
echo == connecting the consoles
# ConOutDev and ErrOutDev are not set and ErrOut is refused unread, so the
# command fails; the variables that are whole are still followed: the root
# bridges are connected and the USB host controller is offered the USB
# path, and the test bus makes only the children the paths name.
connect -c
echo connect: %lasterror%
devtree
devices
drivers
echo == reconnecting everything
# Everything disconnected, the consoles connected again, then connect.
reconnect -r
echo reconnect: %lasterror%
devtree
echo == disconnecting everything, consoles too
disconnect -r -nc
echo disconnect: %lasterror%
devtree
