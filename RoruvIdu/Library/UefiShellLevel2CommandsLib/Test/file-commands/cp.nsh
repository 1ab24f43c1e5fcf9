fs1:
cp tree\a.txt copy.txt
cp -r tree tree2
cp ro.txt ro-copy.txt
mkdir m\n\o
cp ro.txt \m
cp tree\sub\exact.bin tree\a.txt m
cp fs2:\far.txt m\n\o
cp tree x
echo %lasterror%
cp -r tree tree\sub
cp -r tree fs1:\
echo %lasterror%
cp *.txt nodir.txt
echo %lasterror%
cp nothing.txt x
echo %lasterror%
mkdir m m2
echo %lasterror%
attrib m2
md q
copy tree\a.txt q
ren q\a.txt q\z.txt
move q\z.txt m
del q
dir nothing*
