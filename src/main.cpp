// The executable: everything happens in the start-up sequence.

#include "entry_point.h"

int main(int argc, char** argv) { return vexmir::main_with_signal_handling(argc, argv); }
