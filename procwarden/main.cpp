#include "procwarden.h"

int main(int argc, char** argv) { return procwarden::run(argc, argv); }
