@echo -off
# The driver-model views before anything is connected: the drivers manage
# nothing (type ?), no device belongs to the driver model, and the tree
# holds the platform's roots and the test root 0E by device path.
devtree
drivers
devices
echo == connect, recursive
# The bus makes children 10 and 11 under the root; the newest device
# driver (version 20) wins both over the old one (version 08).
connect -r
devtree
devtree -d
devtree 0E
drivers
drivers -sfo
devices
devices -sfo
# Names in another language of the drivers (the test bus speaks French).
devices -l fr-FR
# A name holding '"' and '^' keeps them, escaped, in the standard format.
devices -l fr-FR -sfo
devtree -l fr-FR 0E
echo == disconnect 10
# The device driver stops on one child; the child stays.
disconnect 10
devices
echo == disconnect 0E
# Stopping the bus takes its children away; their numbers are not given
# again.
disconnect 0E
devtree
drivers
echo == reconnect 0E 0D
reconnect 0E 0D
devtree 0E
echo == errors
devtree zz
devtree 99
devtree 0E 0F
devices 1
drivers 1
drivers -l
devices -l
devtree -x
echo devtree: %lasterror%
echo == unload
# Unloading the device driver (0A) takes its image handle and its HII
# handle (0B) away. Handle numbers are never given again, so the roots
# after the gap (0E, and the short-lived root 12 the bus made on its first
# start) must still be found.
connect -r
unload -n 0A
echo unload: %lasterror%
devtree
devices
drivers
# The old device driver has no unload function.
unload -n 0C
echo unload: %lasterror%
unload -n 0A
unload
unload 1 2
