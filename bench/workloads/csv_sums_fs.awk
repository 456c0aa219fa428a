# csv_sums' program on the same log cut at every comma with -F, (the yardstick of --csv: quoted
# commas cut fields there, so the figures differ).
# operands: -F, CSV
{ sum[$2] += $4; if ($3 ~ /,/) quoted++ }
END { for (c in sum) { n++; t += sum[c] }; printf "%d clients %.2f total %.0f quoted\n", n, t, quoted }
