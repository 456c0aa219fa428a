# Field splitting and numeric conversion on every record.
{ total += $4; n++ }
END { printf "%ld records, total %.2f\n", n, total }
