@echo -off
smbiosview -t 0
smbiosview -t 4
smbiosview -t 5
smbiosview -t 6
echo smbios: 2.3 types, status %lasterror%
