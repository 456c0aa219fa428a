# Output through printf: several conversions with widths on every record.
{ printf "%-8s %-10s %10.2f %6d %5.1f%% %s\n", $2, $3, $4, $1, $NF / 5, $NF }
