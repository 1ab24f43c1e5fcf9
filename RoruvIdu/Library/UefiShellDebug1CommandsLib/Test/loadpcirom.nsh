@echo -off
fs0:
loadpcirom -nc plain.rom
echo rom: without connect, status %lasterror%
loadpcirom mixed.rom
echo rom: legacy then compressed, status %lasterror%
loadpcirom -nc two.rom
echo rom: two drivers, status %lasterror%
loadpcirom badsig.rom
echo rom: no signature, status %lasterror%
loadpcirom -nc comp2.rom zerolen.rom short.rom farpcir.rom long.rom badcomp.rom empty.rom
echo rom: damaged ROMs, status %lasterror%
loadpcirom -nc ro-plain.rom
echo rom: read-only file, status %lasterror%
loadpcirom -nc folder plain.rom
echo rom: a directory, then a file, status %lasterror%
loadpcirom -nc nothing.rom plain.rom
echo rom: no such file, status %lasterror%
loadpcirom
echo rom: no file, status %lasterror%
loadpcirom -x plain.rom
echo rom: unknown flag, status %lasterror%
echo rom: done
