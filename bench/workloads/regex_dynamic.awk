# Dynamic patterns: one made from every record (mostly distinct texts: the record number is in
# each), and 200,000 distinct ones in a loop; the cache of compiled patterns stays bounded.
$4 ~ ("^" int($4) "\\.") { whole++ }
$0 ~ ($1 " host[0-9]+ " $3) { own++ }
END {
	for (i = 0; i < 200000; i++) if (("x" i "y") ~ ("^x" i "y$")) n++
	print whole, own, n
}
