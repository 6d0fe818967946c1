#include <cstdio>

#include "sectorprobe.h"

int main(int argc, char** argv) { return sectorprobe::run(argc - 1, argv + 1, stdout); }
