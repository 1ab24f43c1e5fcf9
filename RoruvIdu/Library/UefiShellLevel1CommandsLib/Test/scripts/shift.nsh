@echo -off
goto call%1
:call
echo shift: calling itself with a b c
shift.nsh a b c
echo shift: done
goto end
:calla
echo shift: before %0 %1 %2 %3
shift
echo shift: after one %0 %1 %2
shift
shift
echo shift: after three %0
:end
