echo y >a empty
