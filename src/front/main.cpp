/*
 * Passes control to hashpin_main, which exits the process and never returns.
 */
#include "front/front.h"

int main(int argc, char* argv[]) { hashpin_main(argc, argv); }
