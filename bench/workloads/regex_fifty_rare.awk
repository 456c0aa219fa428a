# An alternation of fifty texts that prose rarely holds, over prose: the search for where a text
# could begin, before the automaton.
# operands: TEXT
$0 ~ /w0x|w1x|w2x|w3x|w4x|w5x|w6x|w7x|w8x|w9x|w10x|w11x|w12x|w13x|w14x|w15x|w16x|w17x|w18x|w19x|w20x|w21x|w22x|w23x|w24x|qq0|qq1|qq2|qq3|qq4|qq5|qq6|qq7|qq8|qq9|qq10|qq11|qq12|qq13|qq14|qq15|qq16|qq17|qq18|qq19|qq20|qq21|qq22|qq23|qq24/ { n++ }
END { print n + 0 }
