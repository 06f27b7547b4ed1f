/*
 * Hands the command line to run_vmconvrt; returning from it gives status 0.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { run_vmconvrt(argc, argv); }
