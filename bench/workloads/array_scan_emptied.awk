# for-in over an array whose million elements have all been deleted, 20 times.
BEGIN {
	for (i = 0; i < 1000000; i++) a[i] = i
	for (i = 0; i < 1000000; i++) delete a[i]
	for (r = 0; r < 20; r++) for (k in a) n++
	print n + 0
}
