#include <cstdio>

#include "patternprobe.h"

int main(int argc, char** argv) { return patternprobe::run(argc, argv, stdout); }
