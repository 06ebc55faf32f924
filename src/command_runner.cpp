/*
 * Runs a program to its end while the caller waits, and reports the outcome in a CommandResult
 * instead of throwing. run_command() sets up channels, input and environment before the start,
 * because QProcess applies them at that moment. It then returns from one of four ends: not
 * started, timed out, crashed or exited.
 */
#include "command_runner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <fmt/format.h>

#include "process_platform.h"

namespace vexmir {
namespace {

std::string decode(const QByteArray& bytes) {
    QString text = QString::fromLocal8Bit(bytes);
    // Pairs are replaced first; the other order would turn one "\r\n" into two newlines.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text.toStdString();
}

}  // namespace

// Joins with spaces and adds no quotes, so an argument containing a space looks like two.
// run_command() uses the text in its error messages and passes the arguments to QProcess as a
// separate list.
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
    // Merging takes precedence over capturing. With neither, the program's error output goes to
    // this process's own error stream.
    if (options.merge_stderr)
        process.setProcessChannelMode(QProcess::MergedChannels);
    else if (!options.capture_stderr)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program reads end of file at once instead of waiting on the standard input of this
    // process.
    if (!options.input) process.setStandardInputFile(QProcess::nullDevice());
    if (!options.environment.empty()) {
        // Starts from the current environment because setProcessEnvironment() replaces all of it.
        // A name given in the options overrides the inherited value.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : options.environment)
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
        process.setProcessEnvironment(env);
    }
    apply_creation_flags(process, options.creation_flags);

    // The limit applies to the start and to the run separately, so a call can take up to about
    // twice as long.
    const int timeout_ms = static_cast<int>(options.timeout.count());
    process.start();
    if (!process.waitForStarted(timeout_ms)) {
        result.outcome = CommandResult::Outcome::NotStarted;
        result.error = process.errorString().toStdString();
        return result;
    }
    if (options.input) {
        process.write(options.input->data(), static_cast<qint64>(options.input->size()));
        // Lets the program see end of file after the data; one that reads to the end would
        // otherwise hang until the timeout.
        process.closeWriteChannel();
    }
    // waitForFinished() also returns false for a process that has already ended, so the state is
    // checked before calling it a timeout.
    if (!process.waitForFinished(timeout_ms) && process.state() != QProcess::NotRunning) {
        process.kill();
        // Waits without limit for the killed process to be gone, so that the output it wrote
        // before can still be collected.
        process.waitForFinished(-1);
        result.outcome = CommandResult::Outcome::TimedOut;
        result.error = "Command '" + join_command(program, args) + "' timed out after " +
                       fmt::format("{:g} seconds", timeout_ms / 1000.0);
        result.out = decode(process.readAllStandardOutput());
        return result;
    }
    result.out = decode(process.readAllStandardOutput());
    // Merged or forwarded error output leaves nothing separate to read.
    if (process.processChannelMode() == QProcess::SeparateChannels)
        result.err = decode(process.readAllStandardError());
    // Checked before the exit code, which has no meaning after a crash.
    if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = CommandResult::Outcome::Crashed;
        result.error = "Command '" + join_command(program, args) + "' died: " +
                       process.errorString().toStdString();
        return result;
    }
    result.outcome = CommandResult::Outcome::Exited;
    result.exit_code = process.exitCode();
    return result;
}

}  // namespace vexmir
