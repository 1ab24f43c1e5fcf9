@echo -off
# The test drivers, started before the Shell in this order: the device
# driver (handle 09, with its HII configuration handle 0A), the old device
# driver (0B) and the bus driver (0C), whose entry made the root
# controller 0D.
#
# A driver named alone is tried first on every device, and the others
# after it: the device driver finds no child yet, the bus starts on its
# root. Offered again, the bus driver is tried first on the two children
# (0F, 10) it made, and the device drivers start on them.
connect 09
echo connect: %lasterror%
connect 0C
echo connect: %lasterror%
disconnect 0D
echo disconnect: %lasterror%
# A recursive connect of everything starts the bus, then the best device
# driver on each child: one line for the root, and none for the children,
# which were connected before their own turn came.
connect -r
disconnect 0D
# A controller and a driver: the line is printed whatever the result.
connect 0D 0C
connect 0D 0C
echo connect: %lasterror%
# reconnect takes a child handle too; 0E is not a child of the bus, so
# the disconnect fails and nothing is connected.
reconnect 0D 0C 0E
echo reconnect: %lasterror%
reconnect 0D
# Words that name no handle, and handles that are not drivers.
connect 0D 0A
connect zz yy
connect 99
disconnect 0D 01
disconnect 0D 0C 99
echo disconnect: %lasterror%
# Argument counts and flag conflicts.
connect 1 2 3 4
connect -c 0D
connect -r -c
connect -r 1 2
disconnect -nc
disconnect
disconnect 0D 0C 0E 0F 1
disconnect -r 0D
connect -q
echo connect: %lasterror%
# No console variable is set, so connecting the consoles fails quietly.
connect -c
echo connect: %lasterror%
