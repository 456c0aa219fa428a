# Insert and delete the keys 0..32766, four rounds.
BEGIN {
	for (r = 0; r < 4; r++) {
		for (i = 0; i < 32767; i++) a[i] = i
		for (i = 0; i < 32767; i++) delete a[i]
	}
	print length(a)
}
