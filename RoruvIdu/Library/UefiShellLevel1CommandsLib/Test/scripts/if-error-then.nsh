@echo -off
# Words after "then" are an error, which ends the script at that line.
echo before
if a == a then echo x
  echo bad the block ran
endif
echo bad the script went on
