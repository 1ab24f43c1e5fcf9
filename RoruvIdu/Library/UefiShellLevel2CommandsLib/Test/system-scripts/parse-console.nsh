@echo -off
# The keys of parse-console.keys wait at the console. Standard input that
# is the console does not count as parse's input, so parse asks for its
# file and never reads them.
parse Date 1
echo %lasterror%
echo parse: the keys stay unread
