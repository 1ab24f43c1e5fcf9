@echo -off
echo == set, show and delete
set -v colour "dark blue"
set colour
set -v colour green
set colour
set -d colour
set colour
echo == refused words
set -d colour extra
set -d
set a b c
set -q
echo == the list, names right-aligned in 8 columns
set -v z1 one
set -v longername two
set
