@echo -off
# The test drivers, started before the Shell in this order: the device
# driver (handle 0A, with its HII configuration handle 0B), the old device
# driver (0C) and the bus driver (0D), whose entry made the root
# controller 0E. (The numbers follow the platform's own handles, which
# come first: a platform with more of them moves every number here and in
# the other scripts of this folder by as many.)
#
# A driver named alone is tried first on every device, and the others
# after it: the device driver finds no child yet, the bus starts on its
# root. Offered again, the bus driver is tried first on the two children
# (10, 11) it made, and the device drivers start on them.
connect 0A
echo connect: %lasterror%
connect 0D
echo connect: %lasterror%
disconnect 0E
echo disconnect: %lasterror%
# A recursive connect of everything starts the bus, then the best device
# driver on each child: one line for the root, and none for the children,
# which were connected before their own turn came.
connect -r
disconnect 0E
# A controller and a driver: the line is printed whatever the result.
connect 0E 0D
connect 0E 0D
echo connect: %lasterror%
# reconnect takes a child handle too; 0F is not a child of the bus, so
# the disconnect fails and nothing is connected.
reconnect 0E 0D 0F
echo reconnect: %lasterror%
reconnect 0E
# Words that name no handle, and handles that are not drivers.
connect 0E 0B
connect zz yy
connect 99
disconnect 0E 01
disconnect 0E 0D 99
echo disconnect: %lasterror%
# Argument counts and flag conflicts.
connect 1 2 3 4
connect -c 0E
connect -r -c
connect -r 1 2
disconnect -nc
disconnect
disconnect 0E 0D 0F 10 1
disconnect -r 0E
connect -q
echo connect: %lasterror%
# No console variable is set, so connecting the consoles fails quietly.
connect -c
echo connect: %lasterror%
