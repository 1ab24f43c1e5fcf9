echo y 2> empty
