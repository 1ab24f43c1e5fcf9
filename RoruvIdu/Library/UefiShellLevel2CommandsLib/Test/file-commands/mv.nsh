fs1:
mv a.txt renamed.txt
mv b.txt dir
mv src.txt keep.txt
mv big.bin fs2:\target.txt
echo %lasterror%
mv far.txt fs2:\
mv tree dir
mv box\tree dir
mv x.txt x.txt
echo %lasterror%
mv nothing.txt dir
echo %lasterror%
