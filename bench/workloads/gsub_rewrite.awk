# Substitution and record rebuilding.
{ gsub(/a/, "A"); sub(/[0-9]+/, "<&>"); n += length($0) }
END { print n }
