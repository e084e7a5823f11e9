print for 1 .. 3;
