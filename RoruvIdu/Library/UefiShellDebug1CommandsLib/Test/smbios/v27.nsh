@echo -off
smbiosview -t 3
echo smbios: type 3, status %lasterror%
smbiosview -t 260
echo smbios: type 260, status %lasterror%
smbiosview -t abc
echo smbios: type abc, status %lasterror%
smbiosview -t
echo smbios: no type, status %lasterror%
smbiosview -h
echo smbios: no handle, status %lasterror%
smbiosview -t 3 -h 3
echo smbios: two options, status %lasterror%
smbiosview -s -a
echo smbios: two flags, status %lasterror%
smbiosview -x
echo smbios: unknown flag, status %lasterror%
smbiosview extra
echo smbios: extra word, status %lasterror%
smbiosview -h 0x1A00
echo smbios: handle 0x1A00, status %lasterror%
smbiosview -h 1A00
echo smbios: handle 1A00, status %lasterror%
smbiosview -h 10
echo smbios: handle 10, status %lasterror%
smbiosview -h FFFF
echo smbios: handle FFFF, status %lasterror%
smbiosview -h 0x5555
echo smbios: handle not there, status %lasterror%
smbiosview -t 32
echo smbios: type 32, status %lasterror%
smbiosview -t 39
smbiosview -t 15
echo smbios: types 39 and 15, status %lasterror%
smbiosview -s
echo smbios: statistics, status %lasterror%
fs0:
smbiosview -t 8 > listing.txt
echo smbios: redirected, status %lasterror%
type listing.txt
smbiosview -?
