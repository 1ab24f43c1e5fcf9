echo y > fs0:\
