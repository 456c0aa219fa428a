// The parser's error hook: how a syntax error shows the token the parser stopped at.
#pragma once

struct ScanPosition;

// Reports the syntax error at the scanner's position; returns the delimiter it reported missing
// (')' or '}'), else 0.
char report_syntax_error(const ScanPosition& at);
// "unexpected character", for byte c on the given line.
void report_unexpected_character(int c, unsigned line);
