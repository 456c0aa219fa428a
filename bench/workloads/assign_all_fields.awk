# Every field of a 200-field record assigned, then the record printed: linear in NF or not.
# operands: WIDE200
{ for (i = 1; i <= NF; i++) $i = $i + 1; print }
