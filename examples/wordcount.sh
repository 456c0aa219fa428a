#!/bin/sh
# Word count over a large file on every core (or several machines) with GNU parallel.
#
#   examples/wordcount.sh FILE [parallel options ...]
#
# The file is cut into blocks of whole lines (--block 50M); one zelk per block counts its words,
# and a last zelk adds the counts up. More parallel options follow the file: --block 200M for
# larger blocks, -S :,host1,host2 to run blocks on other machines as well (zelk must be
# installed there). Output: "count word" lines, most frequent first. ZELK names the zelk to run.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 FILE [parallel options ...]" >&2; exit 2; }
file=$1
shift
zelk=${ZELK:-zelk}

# printf "%.0f", not print: print writes counts above 32767 through OFMT ("1.23457e+06").
parallel --pipe --block 50M -q "$@" "$zelk" \
    '{ for (i = 1; i <= NF; i++) count[$i]++ }
     END { for (w in count) printf "%.0f %s\n", count[w], w }' <"$file" |
"$zelk" '{ total[$2] += $1 }
         END { for (w in total) printf "%.0f %s\n", total[w], w }' |
LC_ALL=C sort -k1,1nr -k2,2
