# Run by system_commands.py on a folder holding the three test drivers of
# this build, with LoadRefused untrusted and one block device attached;
# lines starting with '#' are left out.
load LoadNotDriver.*
echo %lasterror%
load LoadRefused.*
echo %lasterror%
load -nc LoadBinding.*
echo %lasterror%
load nosuch.bin
echo %lasterror%
load
echo %lasterror%
load -x LoadBinding.*
echo %lasterror%
# Every file is tried; the first failure decides the status.
load LoadNotDriver.* nosuch.bin LoadBinding.*
echo %lasterror%
load Load*.*
echo %lasterror%
