fs1:
rm a.txt ro.txt b.txt
echo %lasterror%
rm -q tree
echo %lasterror%
cd CWD\IN
rm fs1:\cwd
rm FS1:\CWD\IN
echo %lasterror%
cd \
rm fs1:\
echo %lasterror%
rm asked
