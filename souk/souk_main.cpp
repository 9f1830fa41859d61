/*
 * Passes the command line on and returns door_main's result as the process's exit status.
 */
#include "souk.h"

int main(int argc, char** argv) { return souk::door_main(argc, argv); }
