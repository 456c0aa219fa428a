# for-in over a million-node array of which one element in a thousand is left, 20 times.
BEGIN {
	for (i = 0; i < 1000000; i++) a[i] = i
	for (i = 0; i < 1000000; i++) if (i % 1000) delete a[i]
	for (r = 0; r < 20; r++) for (k in a) n++
	print n
}
