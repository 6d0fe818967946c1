#include <cstdio>

#include "ipsanity.h"

int main(int argc, char** argv) { return ipsanity::run(argc - 1, argv + 1, stderr); }
