#include "wakecast.h"

int main(int argc, char** argv) { return wakecast::main(argc, argv); }
