# Join of two inputs with NR == FNR: a large text-keyed table, then one lookup per record.
# operands: DATA DATA
NR == FNR { host[$1] = $2; next }
($1 in host) && host[$1] == $2 { same++ }
END { printf "%ld joined\n", same }
