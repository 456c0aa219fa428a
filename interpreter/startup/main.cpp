#include "startup/startup.h"

int main(int argc, char** argv) { return zelk_main(argc, argv); }
