#pragma once
// Background servers for tests (Xvfb, openbox, PulseAudio): started quietly, ended with the test.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vexmir::test {

// Starts a program (searched on PATH) with its standard streams on /dev/null; the child gets
// SIGTERM if the test process dies. close_fd, when given, is closed in the child.
pid_t spawn_quiet(const std::vector<std::string>& args, int close_fd = -1);

}  // namespace vexmir::test
