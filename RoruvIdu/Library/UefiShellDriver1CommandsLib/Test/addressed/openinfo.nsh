@echo -off
# openinfo over the test drivers (see connect.nsh for their handles).
# Before anything is connected, only the platform has the root's path open.
openinfo 0E
connect -r
# A handle gets its number when the shell first shows it.
openinfo 10
devtree 0E
# The bus driver holds the root's path by driver; the device driver reads
# each child's path.
openinfo 0E
openinfo 10
# A driver's image handle: the protocols its image installed, and the
# loader's own opens.
openinfo 0D
echo openinfo: %lasterror%
openinfo
openinfo zz
openinfo 99
openinfo 0E 10
openinfo -x
echo openinfo: %lasterror%
