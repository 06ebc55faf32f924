#include "command_runner.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <fmt/format.h>

#include <algorithm>

#include "platform/process_platform.h"

namespace vexmir {
namespace {

std::string decode(const QByteArray& bytes) {
    QString text = QString::fromLocal8Bit(bytes);
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text.toStdString();
}

// Waits for the child to end within the time-out, in short slices when a stop request can come.
bool wait_for_finish(QProcess& process, const CommandOptions& options) {
    const int timeout_ms = static_cast<int>(options.timeout.count());
    if (!options.stop) return process.waitForFinished(timeout_ms);
    QDeadlineTimer deadline(timeout_ms);
    while (!options.stop()) {
        if (deadline.hasExpired()) return false;
        int slice = static_cast<int>(std::min<qint64>(50, deadline.remainingTime()));
        if (process.waitForFinished(std::max(slice, 1))) return true;
        if (process.state() == QProcess::NotRunning) return true;
    }
    return false;
}

}  // namespace

std::string join_command(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    return line;
}

CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const CommandOptions& options) {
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
    if (!options.input) process.setStandardInputFile(QProcess::nullDevice());
    if (!options.environment.empty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : options.environment)
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
        process.setProcessEnvironment(env);
    }
    apply_creation_flags(process, options.creation_flags);

    const int timeout_ms = static_cast<int>(options.timeout.count());
    process.start();
    if (!process.waitForStarted(timeout_ms)) {
        result.outcome = CommandResult::Outcome::NotStarted;
        result.error = process.errorString().toStdString();
        return result;
    }
    if (options.input) {
        process.write(options.input->data(), static_cast<qint64>(options.input->size()));
        process.closeWriteChannel();
    }
    const bool finished = wait_for_finish(process, options);
    if (!finished && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        if (options.stop && options.stop()) {
            result.outcome = CommandResult::Outcome::Stopped;
            result.error = "Stopped";
            return result;
        }
        result.outcome = CommandResult::Outcome::TimedOut;
        result.error = "Command '" + join_command(program, args) + "' timed out after " +
                       fmt::format("{:g} seconds", timeout_ms / 1000.0);
        result.out = decode(process.readAllStandardOutput());
        return result;
    }
    result.out = decode(process.readAllStandardOutput());
    if (process.processChannelMode() == QProcess::SeparateChannels)
        result.err = decode(process.readAllStandardError());
    if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = CommandResult::Outcome::Crashed;
        result.error = "Command '" + join_command(program, args) +
                       "' died: " + process.errorString().toStdString();
        return result;
    }
    result.outcome = CommandResult::Outcome::Exited;
    result.exit_code = process.exitCode();
    return result;
}

}  // namespace vexmir
