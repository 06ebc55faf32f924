#pragma once
// The installed program in a portable folder of its own (the built executable copied beside
// bin/ with the simulated adb and scrcpy, config/ and logs/), started as a child process on the
// test's private X server.

#include <sys/types.h>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "simulator.h"
#include "temp_dir.h"
#include "x_session.h"

namespace vexmir::test {

class ProgramRun {
  public:
    // Prepares the folder; `settings` (JSON text) becomes config/config.json when not empty.
    explicit ProgramRun(const std::string& settings = "");
    ~ProgramRun();

    const std::filesystem::path& folder() const { return dir_.path(); }
    void start(const QStringList& arguments = {});
    // Sends Ctrl+C and waits for the end; returns the exit status (-1 when it did not end).
    int interrupt_and_wait(std::chrono::seconds timeout = std::chrono::seconds(20));
    int wait(std::chrono::seconds timeout = std::chrono::seconds(20));
    // Sends a signal to the program (SIGTERM, SIGHUP, SIGKILL, ...).
    void send(int signal_number);
    bool running();
    // Everything the program printed so far (standard output, then standard error).
    std::string output() const;
    std::string stdout_text() const;
    std::string stderr_text() const;
    // The daily log file's content.
    std::string daily_log() const;
    // The mirror processes' PIDs from the "window started successfully (PID: N)" log lines, in
    // start order.
    std::vector<pid_t> mirror_pids() const;

    SimulatedDevice device;

  private:
    TempDir dir_;
    QProcess process_;
};

// True once the container holds both mirror windows, viewable.
bool mirrors_docked(XSession& x);

}  // namespace vexmir::test
