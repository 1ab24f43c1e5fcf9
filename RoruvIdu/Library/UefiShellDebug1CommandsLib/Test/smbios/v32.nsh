@echo -off
smbiosview -t 0
smbiosview -t 4
smbiosview -t 9
smbiosview -t 17
smbiosview -t 40
echo smbios: 3.2 types, status %lasterror%
