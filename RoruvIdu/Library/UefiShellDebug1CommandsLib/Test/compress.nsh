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
eficompress plain.bin ro-out.bin
echo compress: read-only output, status %lasterror%
eficompress plain.bin
echo compress: one file, status %lasterror%
eficompress plain.bin a.cmp b.cmp
echo compress: three files, status %lasterror%
eficompress -z plain.bin a.cmp
echo compress: unknown flag, status %lasterror%
echo compress: done
efidecompress plain.cmp plain.out
echo decompress: status %lasterror%
efidecompress empty.cmp empty.out
echo decompress: the empty stream, status %lasterror%
efidecompress plain.cmp long.out
echo decompress: over a longer file, status %lasterror%
efidecompress cut.cmp cut.out
echo decompress: a stream cut short, status %lasterror%
efidecompress bad.cmp kept.out
echo decompress: a damaged stream, status %lasterror%
efidecompress nothing.cmp nothing.out
echo decompress: missing input, status %lasterror%
efidecompress plain.cmp folder
echo decompress: directory output, status %lasterror%
efidecompress huge.bin huge.out
echo decompress: 4 GiB input, status %lasterror%
efidecompress plain.cmp ro-out.bin
echo decompress: read-only output, status %lasterror%
efidecompress plain.cmp
echo decompress: one file, status %lasterror%
echo decompress: done
