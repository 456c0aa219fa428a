# Associative arrays keyed by text.
{ for (i = 3; i <= NF; i++) count[$i]++ }
END { for (w in count) n++; print n, "distinct words" }
