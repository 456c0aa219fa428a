# A regular expression with anchors, classes and an alternative, over prose.
# operands: TEXT
/(^|[^a-z])th[a-z]*ing([^a-z]|$)|zz[aeiou]/ { n++ }
END { print n }
