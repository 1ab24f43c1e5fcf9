alias
help md -section SYNOPSIS
help ren -section NAME
