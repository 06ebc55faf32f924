/*
 * Runs one outside program to its end on the calling thread and reports how it went. run_command
 * sets up a QProcess, starts it, feeds it any input and waits in wait_for_finish, which looks for
 * a stop request between short waits. A child that outlasts the wait is killed and reaped before
 * the function returns. Failures come back as an Outcome with an error text, and text from the
 * child passes through decode.
 */
#include "command_runner.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <fmt/format.h>

#include <algorithm>

#include "platform/process_platform.h"
#include "shutdown_request.h"

namespace vexmir {
namespace {

// adb, scrcpy and pactl write UTF-8 on every platform, whatever the Windows code page says.
std::string decode(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    // The pairs go first; replacing lone '\r' first would turn each "\r\n" into two line ends.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text.toStdString();
}

// The caller's stop request, or a shutdown request that cuts this thread's waits.
bool stop_asked(const CommandOptions& options) {
    return ShutdownCutsWaits::cut_now() || (options.stop && options.stop());
}

// Waits for the child to end within the time-out, in short slices so that a stop request ends
// the wait early.
bool wait_for_finish(QProcess& process, const CommandOptions& options) {
    QDeadlineTimer deadline(static_cast<int>(options.timeout.count()));
    while (!stop_asked(options)) {
        if (deadline.hasExpired()) return false;
        // At most 50 ms, and less near the deadline: with 20 ms left the slice is 20. The lower
        // bound of 1 keeps a deadline that passes in between from giving a wait of 0 or less.
        int slice = static_cast<int>(std::min<qint64>(50, deadline.remainingTime()));
        if (process.waitForFinished(std::max(slice, 1))) return true;
        // waitForFinished also returns false when the child is no longer running, so the state
        // tells that case from a slice that ran out.
        if (process.state() == QProcess::NotRunning) return true;
    }
    return false;
}

CommandResult stopped_result() {
    CommandResult result;
    result.outcome = CommandResult::Outcome::Stopped;
    result.error = "Stopped";
    return result;
}

}  // namespace

// Joins with plain spaces and no quoting, so the line is for messages and not for a shell.
std::string join_command(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    return line;
}

CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const CommandOptions& options) {
    // A request already made means the program is not started at all.
    if (stop_asked(options)) return stopped_result();
    CommandResult result;
    QProcess process;
    QStringList qargs;
    for (const auto& a : args) qargs << QString::fromStdString(a);
    process.setProgram(QString::fromStdString(program));
    process.setArguments(qargs);
    if (options.merge_stderr)
        process.setProcessChannelMode(QProcess::MergedChannels);
    else if (!options.capture_stderr)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Without input the child reads end of file at once instead of waiting on a pipe nobody writes
    // to.
    if (!options.input) process.setStandardInputFile(QProcess::nullDevice());
    if (!options.environment.empty()) {
        // The given variables are laid over the inherited environment, replacing those of the same
        // name.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : options.environment)
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
        process.setProcessEnvironment(env);
    }
    apply_creation_flags(process, options.creation_flags);

    const int timeout_ms = static_cast<int>(options.timeout.count());
    process.start();
    // Starting has its own wait of up to the time-out; the deadline for finishing begins only
    // afterwards.
    if (!process.waitForStarted(timeout_ms)) {
        result.outcome = CommandResult::Outcome::NotStarted;
        result.error = process.errorString().toStdString();
        return result;
    }
    if (options.input) {
        process.write(options.input->data(), static_cast<qint64>(options.input->size()));
        // Closes once the written data has gone out, so a child that reads to the end of its input
        // can finish.
        process.closeWriteChannel();
    }
    const bool finished = wait_for_finish(process, options);
    // The state is checked as well, so a child that ended just as the wait gave up is reported by
    // its real exit.
    if (!finished && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        // The wait gives up for a stop as well as for the deadline, so asking again tells them
        // apart. A stop drops the output; a time-out keeps what had arrived.
        if (stop_asked(options)) return stopped_result();
        result.outcome = CommandResult::Outcome::TimedOut;
        result.error = "Command '" + join_command(program, args) + "' timed out after " +
                       fmt::format("{:g} seconds", timeout_ms / 1000.0);
        result.out = decode(process.readAllStandardOutput());
        return result;
    }
    result.out = decode(process.readAllStandardOutput());
    // Only separate channels leave error output to read here; merged, it is already in `out`, and
    // forwarded, it went to this program's own stderr.
    if (process.processChannelMode() == QProcess::SeparateChannels)
        result.err = decode(process.readAllStandardError());
    if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = CommandResult::Outcome::Crashed;
        result.error = "Command '" + join_command(program, args) +
                       "' died: " + process.errorString().toStdString();
        return result;
    }
    // Exited says only that the child ended by itself; a non-zero exit code lands here too and is
    // the caller's to judge.
    result.outcome = CommandResult::Outcome::Exited;
    result.exit_code = process.exitCode();
    return result;
}

}  // namespace vexmir
