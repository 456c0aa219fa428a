# Per-client sums of a CSV log read with --csv (quoted fields hold commas).
# operands: --csv CSV
{ sum[$2] += $4; if ($3 ~ /,/) quoted++ }
END { for (c in sum) { n++; t += sum[c] }; printf "%d clients %.2f total %.0f quoted\n", n, t, quoted }
