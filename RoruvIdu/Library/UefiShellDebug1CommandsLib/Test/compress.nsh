@echo -off
fs0:
eficompress plain.bin plain.cmp
echo compress: status %lasterror%
eficompress empty.bin empty.cmp
echo compress: empty file, status %lasterror%
eficompress plain.bin long.cmp
echo compress: over a longer file, status %lasterror%
eficompress nothing.bin nothing.cmp
echo compress: missing input, status %lasterror%
eficompress plain.bin folder
echo compress: directory output, status %lasterror%
eficompress huge.bin huge.cmp
echo compress: 4 GiB input, status %lasterror%
eficompress plain.bin
echo compress: one file, status %lasterror%
eficompress plain.bin a.cmp b.cmp
echo compress: three files, status %lasterror%
eficompress -z plain.bin a.cmp
echo compress: unknown flag, status %lasterror%
echo compress: done
