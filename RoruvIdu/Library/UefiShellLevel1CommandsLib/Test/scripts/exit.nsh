@echo -off
goto call%1
:call
echo exit: a script that ends with a script-only exit of 5
exit.nsh inner
echo exit: lasterror %lasterror%
exit.nsh loop
echo exit: lasterror %lasterror%
echo exit: done
exit /b 0
:callinner
exit /b 5
echo exit: not reached
:callloop
for %a run (1 9)
  echo exit: loop %a
  exit /b 0x2%a
endfor
