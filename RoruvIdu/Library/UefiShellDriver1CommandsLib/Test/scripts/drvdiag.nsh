@echo -off
# drvdiag over the test drivers (see connect.nsh for their handles). Only
# the bus driver (0D) offers diagnostics, in both forms: standard passes,
# extended fails in the RFC 4646 form and passes in the ISO 639-2 one, and
# manufacturing is not supported.
#
# Before the bus is started it manages no controller.
drvdiag
drvdiag -s
echo drvdiag: %lasterror%
connect -r
devtree 0E
echo == list
drvdiag
drvdiag -c
drvdiag 0D 0E 10
echo == modes
drvdiag -s
echo drvdiag: %lasterror%
drvdiag -e
echo drvdiag: %lasterror%
drvdiag -m
echo drvdiag: %lasterror%
drvdiag -s -c 0D
drvdiag -s 0D 0E 11
echo == languages
# Without -l or with an RFC 4646 tag, driver diagnostics 2 answers; a
# three-letter code goes to driver diagnostics alone.
drvdiag -e -l en-US
drvdiag -e -l eng
echo drvdiag: %lasterror%
drvdiag -e -l fra
drvdiag -e -l fr-FR
# A language the driver does not know falls back to its first one.
drvdiag -s -l de-DE
drvdiag -s -l deu
echo == drivers without diagnostics
drvdiag -s 0A
echo drvdiag: %lasterror%
drvdiag 0A
echo == errors
# A word that names no handle is refused, never taken as "every driver".
drvdiag -m 99
echo drvdiag: %lasterror%
drvdiag -s zz
drvdiag -s 0D 99
drvdiag -s 0D 0E 99
drvdiag -s -e
drvdiag 1 2 3 4
drvdiag -c 0D 0E 10
echo drvdiag: %lasterror%
drvdiag -l
drvdiag -x
