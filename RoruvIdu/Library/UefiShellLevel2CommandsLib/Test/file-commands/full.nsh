fs1:
cp -q fs2:\big.bin old.txt
echo %lasterror%
cp -q fs2:\mid.bin large.bin
echo %lasterror%
cp -q fs2:\small.txt other.txt
echo %lasterror%
cp fs2:\small.txt fs2:\x.txt
echo %lasterror%
vol
mv fs2:\small.txt moved.txt
echo %lasterror%
vol -n
vol fs9:
echo %lasterror%
