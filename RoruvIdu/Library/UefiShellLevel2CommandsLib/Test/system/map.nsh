# Run by system_commands.py on four folders (USB, SATA, SCSI and CD-ROM
# disks) and one block device; lines starting with '#' are left out.
# @BLK0@ stands for the handle number of the block device; the numbers
# the table shows are counted from the first one, [h+0].
map
map -v
map -c
map -f
map -t hd,cd
map -t cd -v
map -t xy
echo %lasterror%
map -t HD
echo %lasterror%
map -t hdd
echo %lasterror%
map fs9
echo %lasterror%
map hd*
map -d nosuch
echo %lasterror%
map -d fs0 -v
echo %lasterror%
map -d
echo %lasterror%
map a b c
echo %lasterror%
map -x
echo %lasterror%
map MyDisk fs1:
echo %lasterror%
map Second: @BLK0@
echo %lasterror%
map my-disk fs1:
echo %lasterror%
map MyDisk nothing
echo %lasterror%
map MyDisk nosuch:
echo %lasterror%
map -c
map -d mydisk:
echo %lasterror%
map -d second
echo %lasterror%
map -d hd*
echo %lasterror%
map -c
map -d fs2:
map -d cd*
map
map -u
map
map -r
map
map -sfo
