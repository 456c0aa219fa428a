# One record of 50 MB (for the default table): the input buffer grows to hold it, a regex runs
# over it and $0 is rebuilt, each in time linear in its length.
# operands: ONERECORD
{ n += length($0); m += gsub(/the/, "THE") }
END { print n, m }
