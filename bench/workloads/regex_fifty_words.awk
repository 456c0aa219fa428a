# An alternation of fifty words, over prose.
# operands: TEXT
$0 ~ /quiet|river|mountain|valley|forest|ocean|desert|island|village|garden|window|kitchen|table|chair|letter|paper|pencil|market|doctor|teacher|student|sister|brother|mother|father|friend|orange|yellow|purple|silver|golden|bright|heavy|simple|strange|gentle|happy|government|president|business|children|church|development|national|possible|social|school|water|morning|evening/ { n++ }
END { print n }
