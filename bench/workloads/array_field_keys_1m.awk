# One million subscripts that are fields looking like whole numbers (as a[$1] over numbered
# lines), then a for-in over them.
BEGIN { for (i = 1; i <= 1000000; i++) { $0 = sprintf("%.0f", i); a[$1] = 1 }; for (k in a) n++; print n }
