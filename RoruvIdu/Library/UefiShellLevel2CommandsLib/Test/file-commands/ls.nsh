fs1:
attrib
ls
ls -a
ls -ahs
ls -r *.efi
ls x*
echo %lasterror%
ls -aq
echo %lasterror%
ls sub
ls -sfo
ls -sfo -a d*
ls -sfo | parse FileInfo 2
ls -sfo -a | parse FileInfo 2 -i 2
ls -sfo | parse VolumeInfo 2
cd sub
cd
cd fs2:\x
cd tool.efi
cd \
vol
vol -n MY_LABEL_123
vol -n A:B
vol -d -n X
vol fs1:\sub -n NEW
vol -d
cd sub\deep
cd..
cd
cd\
cd
