@echo -off
# dh over the test drivers (see connect.nsh for their handles), after a
# recursive connect: the bus made children 10 and 11 and, on its first
# start, the short-lived handle 12.
connect -r
dh 0E
dh 0E -d
dh 10 -d
dh 0A -d
dh 0D -d
dh 0C -d
dh -p DriverBinding
dh -p 5c1c8f4e-2b7a-4f0e-9d31-6a440b8e7121
dh -d -p 5c1c8f4e-2b7a-4f0e-9d31-6a440b8e7121
echo == sfo
# The standard-format records carry the handle's own driver name,
# controller name and device path.
dh -sfo -p DriverBinding
dh -sfo -p DevicePath
dh -sfo 0E
echo == decode
dh decode -p DevicePath
dh decode -p devicepath
dh decode -p 09576E91-6D3F-11D2-8E39-00A0C969723B
dh decode -p 5c1c8f4e-2b7a-4f0e-9d31-6a440b8e7121
dh decode -p NoSuchName
echo dh: %lasterror%
echo == a handle that goes away while dh lists it
# Naming the root in British English makes the bus driver take handle 12
# away, after the list of handles was taken and before dh reaches it: dh
# says so and goes on.
dh -p 5c1c8f4e-2b7a-4f0e-9d31-6a440b8e7125
dh -d -l en-GB -p DevicePath
dh -sfo -p 5c1c8f4e-2b7a-4f0e-9d31-6a440b8e7125
echo == errors
dh -p NoSuchName
echo dh: %lasterror%
dh -p
dh decode -p
dh zz
dh 99
dh 100000001
dh 0E -p DevicePath
dh 1 2
dh -l
dh 5c1c8f4e-2b7a-4f0e-9d31-6a440b8e712
echo dh: %lasterror%
