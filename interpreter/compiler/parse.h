// The parser: compiles the whole program text into the code blocks.
#pragma once

// 0 when the whole text was accepted, 1 when the parser gave up.
int parse_program();
