// The process entry, alone in its file so that the unit tests link the rest of the interpreter.
#include "startup/startup.h"

int main(int argc, char** argv) { return zelk_main(argc, argv); }
