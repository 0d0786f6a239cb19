// Process entry of orv-core: everything else starts in cli::main.
#include "cli/entry.h"

int main(int argc, char** argv) { return orv::cli::main(argc, argv); }
