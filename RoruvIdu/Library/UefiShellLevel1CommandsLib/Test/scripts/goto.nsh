@echo -off
echo goto: forward
goto forward
echo goto: skipped
:back
echo goto: back above by wrapping
goto end
:forward
echo goto: at forward
for %a in x y z
  echo goto: loop %a
  goto out
endfor
:out with words after it
echo goto: out of the loop
goto BACK
:end
echo goto: done
