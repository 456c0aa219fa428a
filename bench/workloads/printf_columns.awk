# printf of every conversion kind over the fields: strings, 16-bit integers, fixed-point at three
# precisions, a character.
{ printf "%-8s|%5d|%10.2f|%12.0f|%8.3f|%s|%c\n", $3, $1, $4, $4 * 1000, $4 / 7, $2, $5 }
