# Orders are date:customer:amount.  Lists the large ones and totals all of them.
$3 > 100 { printf "%-12s %-14s %8.2f\n", $1, $2, $3; large++ }
{ total += $3 }
END { printf "%d of %d orders above 100; all orders total %.2f\n", large, NR, total }
