# Ten million whole-number subscripts from 0 up: the dense part of an array.
BEGIN { for (i = 0; i < 10000000; i++) a[i] = 1; print length(a) }
