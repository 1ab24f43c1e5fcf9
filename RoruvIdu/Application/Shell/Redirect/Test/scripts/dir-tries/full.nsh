echo y > full
