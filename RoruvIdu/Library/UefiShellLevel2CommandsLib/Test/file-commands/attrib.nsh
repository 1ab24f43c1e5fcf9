fs1:
attrib +h hidden.txt
attrib +r sub\note.txt
attrib +s +h d^^e
attrib -a a^^b.txt
attrib +r -r a^^b.txt
echo %lasterror%
attrib
