@echo -off
fs0:
# drvcfg over the test drivers (see connect.nsh for their handles). The
# device driver (0A) has driver configuration 2 and an HII configuration
# handle (0B); the old device driver (0C) has driver configuration; its
# ForceDefaults answers with the action numbered by the default type.
#
# Before anything is connected, only the HII handle is listed.
drvcfg
connect -r
devtree 0E
echo == listing
drvcfg
drvcfg 0B
drvcfg 0A
drvcfg -c 0A
drvcfg -l fr-FR 0A 11
echo == validate, set, defaults
drvcfg -v
echo drvcfg: %lasterror%
drvcfg -v 0A 10
drvcfg -s 0A 10
# Options for the driver as a whole: the device driver has none.
drvcfg -s 0A
drvcfg -c -s 0A
drvcfg -f 0 0A
drvcfg -f 0x4000 0A 10
echo drvcfg: %lasterror%
echo == actions
# Stop: the controller loses its driver after Enter.
drvcfg -f 1 0A 10
devices
# Restart: stopped and started again after Enter.
drvcfg -f 2 0A 11
devices
echo == the older protocol
# The stopped child bound to the old driver (0C), whose driver
# configuration speaks ISO 639-2: an RFC 4646 request falls back to its
# first code.
connect 10 0C
drvcfg 0C
drvcfg -l en-US -v 0C
drvcfg -l eng -f 0 0C 10
drvcfg -f 1 0C 10
devices
echo == export and import
drvcfg -o all.hii
drvcfg -o all.hii
drvcfg -o dev.hii 0B
drvcfg -i dev.hii 0B
drvcfg -i all.hii
# A list whose device path names the HII handle replaces its packages;
# one that names nothing registered is skipped.
drvcfg -i good.hii
drvcfg -i nomatch.hii
drvcfg -i two-lists.hii
drvcfg -o after.hii 0B
type after.hii
drvcfg -i good.hii 0B
echo drvcfg: %lasterror%
echo == bad package files
# Every list, package and device path is checked before anything is
# imported.
for %f in bad-truncated.hii bad-list-past-end.hii bad-list-zero.hii bad-package-past-list.hii bad-path-past-package.hii bad-no-end.hii
  drvcfg -i %f
  drvcfg -i %f 0B
endfor
echo drvcfg: %lasterror%
echo == errors
# A handle word that names no handle is refused, never taken as "every
# driver".
drvcfg -f 0 zz
drvcfg -f 0 99
drvcfg -f 0 0A 99
echo drvcfg: %lasterror%
drvcfg -f abc
drvcfg -f 0x100000000
drvcfg -f
drvcfg -f 2 -v
drvcfg -v -s
drvcfg -s -f 1
drvcfg -i all.hii -o new.hii
drvcfg -i good.hii -f 1
drvcfg -i nofile.hii
drvcfg -i
drvcfg -o new.hii 0A
drvcfg -o new.hii 0E
drvcfg 1 2 3 4 5
drvcfg -l
drvcfg -x
echo drvcfg: %lasterror%
echo == platform restart
# The platform is reset after Enter: nothing after it runs.
drvcfg -f 3 0A 11
echo not reached
