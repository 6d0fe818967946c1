#include "timerplan.h"

int main(int argc, char** argv) { return timerplan::main(argc, argv); }
