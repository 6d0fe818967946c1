#include "diskscrub.h"

int main(int argc, char** argv) { return diskscrub::run(argc, argv); }
