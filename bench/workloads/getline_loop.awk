# Reading with getline into a variable, and split() into an array, instead of the main loop.
BEGIN {
	while ((getline line < "-") > 0) {
		n = split(line, f)
		total += f[4]
		words += n
	}
	printf "%ld words, total %.2f\n", words, total
}
