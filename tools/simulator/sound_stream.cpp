/*
 * Forks a child that becomes pacat playing endless zero bytes, and kills and reaps it when the
 * object is destroyed.
 */
#include "sound_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vexmir::sim {

SoundStream::SoundStream(bool honour_pulse_sink) {
    // Built before the fork, so getpid() gives the simulator's pid and not the child's.
    const std::string owner = "application.process.id=\"" + std::to_string(::getpid()) + "\"";
    player_ = ::fork();
    // The parent leaves here, as does a failed fork, with player_ at -1.
    if (player_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("PULSE_PROP", owner.c_str(), 1);
    if (!honour_pulse_sink) ::unsetenv("PULSE_SINK");
    const int zero = ::open("/dev/zero", O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (zero >= 0) ::dup2(zero, STDIN_FILENO);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    ::execlp("pacat", "pacat", "--playback", "--raw", "--client-name=scrcpy",
             "--stream-name=scrcpy", static_cast<char*>(nullptr));
    ::_exit(127);
}

SoundStream::~SoundStream() {
    // Without this check, a failed fork's -1 would make kill() signal every process the user may
    // signal.
    if (player_ <= 0) return;
    ::kill(player_, SIGKILL);
    ::waitpid(player_, nullptr, 0);
}

}  // namespace vexmir::sim
