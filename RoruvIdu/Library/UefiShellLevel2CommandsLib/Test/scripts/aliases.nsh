echo -off
for %a in del dir copy md cd.. cd\ ren move mount
  alias %a
endfor
help md -section SYNOPSIS
help ren -section NAME
