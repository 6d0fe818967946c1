#include "confsmith.h"

int main(int argc, char** argv) { return confsmith::run(argc, argv); }
