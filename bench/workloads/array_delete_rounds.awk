# Deletion in a large integer-keyed array: insert and delete the keys 0..32766, 20 rounds.
BEGIN {
	for (r = 0; r < 20; r++) {
		for (i = 0; i < 32767; i++) a[i] = r
		for (i = 0; i < 32767; i++) delete a[i]
	}
	for (k in a) n++
	print n + 0
}
