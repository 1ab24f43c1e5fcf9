@echo -off
fs0:
echo == every file name, with ^^ and ^" undone and commas kept
parse records.sfo FileInfo 2
echo == the second row only
parse records.sfo FileInfo 2 -i 2
echo == the second command's volume label
parse records.sfo VolumeInfo 3 -s 2
echo == a column some rows lack is reported for each, and the scan goes on
parse records.sfo FileInfo 4
echo %lasterror%
echo == a command instance the file does not hold
parse records.sfo FileInfo 2 -s 3
echo %lasterror%
echo == word counts
parse records.sfo FileInfo
echo %lasterror%
parse records.sfo FileInfo 2 extra
echo %lasterror%
parse -x
echo %lasterror%
echo == files that cannot be read
parse nosuch.sfo FileInfo 2
echo %lasterror%
parse empty FileInfo 2
echo %lasterror%
echo == from a pipe and from redirected input
date -sfo | parse Date 1
date -sfo > date.sfo
parse Date 1 < date.sfo
map -sfo | parse Mappings 2 -i 1
