echo y > empty
