// Entry point of the trellic program.
#include "frontend/driver.h"

int main(int argc, char **argv) { return trellic::run(argc, argv); }
