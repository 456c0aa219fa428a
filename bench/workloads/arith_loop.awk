# The interpreter loop alone: arithmetic, comparisons, jumps, user function calls.
function f(x) { return x * 2 + 1 }
BEGIN { s = 0; for (i = 0; i < 3000000; i++) { s += f(i) % 7; if (s > 1000000) s -= 1000000 } print s }
