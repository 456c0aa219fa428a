# Records far longer than any input block: lines of 500 KB (200 of them for the default table).
# Time and memory grow linearly with the data: run with twice the lines to see it.
# operands: LONGLINES
{ n += length($0); m += NF }
END { print n, m }
