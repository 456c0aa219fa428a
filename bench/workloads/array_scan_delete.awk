# One million whole-number subscripts inserted, visited by for-in, then deleted.
BEGIN {
	for (i = 0; i < 1000000; i++) a[i] = i
	for (k in a) s += a[k]
	for (i = 0; i < 1000000; i++) delete a[i]
	print s
}
