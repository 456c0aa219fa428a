# Formatting and concatenation.
{ s = sprintf("%-10s|%8.3f|%5d", $3, $4, $1); len += length(s $2) }
END { print len }
