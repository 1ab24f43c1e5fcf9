@echo -off
# The driver-model views before anything is connected: the drivers manage
# nothing (type ?), no device belongs to the driver model, and the tree
# holds the platform's roots and the test root 0D by device path.
devtree
drivers
devices
echo == connect, recursive
# The bus makes children 0F and 10 under the root; the newest device
# driver (version 20) wins both over the old one (version 08).
connect -r
devtree
devtree -d
devtree 0D
drivers
drivers -sfo
devices
devices -sfo
# Names in another language of the drivers (the test bus speaks French).
devices -l fr-FR
devtree -l fr-FR 0D
echo == disconnect 0F
# The device driver stops on one child; the child stays.
disconnect 0F
devices
echo == disconnect 0D
# Stopping the bus takes its children away; their numbers are not given
# again.
disconnect 0D
devtree
drivers
echo == reconnect 0D 0C
reconnect 0D 0C
devtree 0D
echo == errors
devtree zz
devtree 99
devtree 0D 0E
devices 1
drivers 1
drivers -l
devices -l
devtree -x
echo devtree: %lasterror%
echo == unload
# Unloading the device driver (09) takes its image handle and its HII
# handle (0A) away. Handle numbers are never given again, so the roots
# after the gap (0D, and the short-lived root 11 the bus made on its first
# start) must still be found.
connect -r
unload -n 09
echo unload: %lasterror%
devtree
devices
drivers
# The old device driver has no unload function.
unload -n 0B
echo unload: %lasterror%
unload -n 09
unload
unload 1 2
