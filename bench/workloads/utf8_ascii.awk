# utf8_text's program on the ASCII prose: the character mode costs nothing where every byte is
# a character.
# operands: TEXT
{ n += length($0); w = substr($0, 4, 6); u = toupper($1); k += gsub(/[[:alpha:]]+é/, "&") }
/^[^ ]+ [^ ]+ .{3}/ { m++ }
END { printf "%.0f %.0f %.0f %s\n", n, m, k, u }
