# Text of UTF-8 words: lengths, a window of each line, case mapping and a class regex; with
# LC_ALL=C.UTF-8 --modern these count characters, under LC_ALL=C bytes.
# operands: ACCENTED
{ n += length($0); w = substr($0, 4, 6); u = toupper($1); k += gsub(/[[:alpha:]]+é/, "&") }
/^[^ ]+ [^ ]+ .{3}/ { m++ }
END { printf "%.0f %.0f %.0f %s\n", n, m, k, u }
