#include "logsized.h"

int main(int argc, char** argv) { return logsized::run(argc, argv); }
