# Ten million whole-number subscripts, every seventh: nodes, not the dense part (bytes per element).
BEGIN { for (i = 0; i < 10000000; i++) a[i * 7] = 1; print length(a) }
