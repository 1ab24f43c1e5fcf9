echo y >>a empty
