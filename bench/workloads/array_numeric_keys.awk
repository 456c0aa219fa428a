# One million whole-number subscripts inserted (compare its memory with array_string_keys).
BEGIN { for (i = 0; i < 1000000; i++) a[i] = i; print a[0] + a[999999] }
