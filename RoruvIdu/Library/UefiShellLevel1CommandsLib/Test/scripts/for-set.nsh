@echo -off
echo for-set: words and a quoted text
for %a in one "two words" three
  echo item [%a]
endfor
echo for-set: the word in is taken in any case
for %a IN x y
  echo item [%a]
endfor
echo for-set: a pattern that matches nothing stays as written
for %a in *.nomatch
  echo item [%a]
endfor
echo for-set: a pattern gives the full name of every file it matches
fs0:
for %a in for-set*.txt x
  echo item [%a]
endfor
echo for-set: an empty quoted text is an item too
for %a in "" y
  echo item [%a]
endfor
echo for-set: done
