#include <cstdio>

#include "buildstamp.h"

int main(int argc, char** argv) { return buildstamp::run(argc - 1, argv + 1, stdout); }
