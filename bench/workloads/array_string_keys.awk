# One million text subscripts inserted (the memory reference for array_numeric_keys).
BEGIN { for (i = 0; i < 1000000; i++) a["k" i] = i; print a["k0"] + a["k999999"] }
