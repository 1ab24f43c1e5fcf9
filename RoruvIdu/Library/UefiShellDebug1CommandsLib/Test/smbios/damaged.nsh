@echo -off
smbiosview
echo smbios: listing, status %lasterror%
smbiosview -s
echo smbios: statistics, status %lasterror%
smbiosview -a
echo smbios: all, status %lasterror%
smbiosview -t 254
echo smbios: type 254 after all, status %lasterror%
