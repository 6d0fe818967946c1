#include "sleepwarden.h"

int main(int argc, char** argv) { return sleepwarden::main(argc, argv); }
