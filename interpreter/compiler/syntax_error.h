// The parser's error hook: how a syntax error shows the token the parser stopped at.
#pragma once

void report_syntax_error(const char* parser_message);
void report_unexpected_character();
