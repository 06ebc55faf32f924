/*
 * Takes one recording from start to composed video across two threads. Processes runs and reads
 * scrcpy on process_thread_ and posts lines and ends back to the Recorder, whose own state changes
 * on its own thread. start fills a Take per screen, on_line notes when each really began, and stop
 * or an unexpected end leads to Finishing. Once no Take runs, after_recording picks the usable
 * files and starts ffmpeg on the Recorder's thread; on_compose_finished then renames or removes
 * the result and returns to Idle. Calls to Processes are posted with invokeMethod because a
 * QProcess must be used on the thread it lives in.
 */
#include "recording/screen_recorder.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <sstream>

#include "adb/adb.h"
#include "command_runner.h"
#include "logging.h"
#include "mirror/mirror_processes.h"
#include "platform/process_platform.h"
#include "text.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

auto log() { return logging::get("recorder"); }

using Clock = std::chrono::steady_clock;

// What the recorder keeps of a process's output: enough for its last error.
constexpr size_t OUTPUT_KEPT = 64 * 1024;
// What the C library says of a full disk, whoever writes.
constexpr const char* DISK_FULL = "No space left on device";

// Drops the oldest bytes once the limit is passed: 65,500 bytes plus 100 new ones make 65,600, so
// the first 64 go and 65,536 stay.
void keep_tail(std::string& text, const std::string& more) {
    text += more;
    if (text.size() > OUTPUT_KEPT) text.erase(0, text.size() - OUTPUT_KEPT);
}

// False for a missing file, a folder or an empty file; the error_code overloads keep a filesystem
// failure from throwing.
bool has_content(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && fs::file_size(file, error) > 0;
}

// Returns the process configured but not started, so that callers can connect its signals first.
// `command` must hold at least the program; `environment` is laid over the inherited one and wins
// where a name is in both.
QProcess* start_process(const std::vector<std::string>& command,
                        const std::map<std::string, std::string>& environment, QObject* parent) {
    auto* process = new QProcess(parent);
    // With no input to read, the child cannot sit waiting for an answer on the terminal.
    process->setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    process->setProcessEnvironment(env);
    apply_creation_flags(*process, CREATE_NO_WINDOW);
    end_with_program(*process);
    QStringList args;
    for (auto it = command.begin() + 1; it != command.end(); ++it)
        args << QString::fromStdString(*it);
    process->setProgram(QString::fromStdString(command.front()));
    process->setArguments(args);
    return process;
}

}  // namespace

// The recording processes, on the recorder's process thread: each output line reaches the
// recorder with the moment it was read, and each end with its status.
class Recorder::Processes : public QObject {
  public:
    explicit Processes(Recorder* owner) : owner_(owner) {}

    // Must run on the thread this object lives in, as the new QProcess becomes its child. `index`
    // is the screen's place in takes_ and comes back with every line and the end.
    void start(int index, const std::vector<std::string>& command,
               const std::map<std::string, std::string>& environment) {
        QProcess* process = start_process(command, environment, this);
        // Errors arrive in the same stream as the other output, so one reader and one line buffer
        // per process are enough.
        process->setProcessChannelMode(QProcess::MergedChannels);
        processes_[index] = process;
        connect(process, &QProcess::readyReadStandardOutput, this, [this, index] { read(index); });
        connect(process, &QProcess::finished, this,
                [this, index](int code, QProcess::ExitStatus status) {
                    done(index, code, status == QProcess::CrashExit);
                });
        // A process that could not start emits no finished signal, so its end is reported from
        // here, with its error as a last output line and -1 as its code.
        connect(process, &QProcess::errorOccurred, this, [this, index](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart || !processes_[index]) return;
            pass_on(index, "ERROR: " + processes_[index]->errorString().toStdString());
            done(index, -1, false);
        });
        process->start();
    }

    void terminate(int index) {
        if (processes_[index]) request_terminate(*processes_[index]);
    }

    // With `wait`, for destruction: signals are cut first, so that no end is posted to an owner
    // going away, and each process gets up to a second to die. Without it, the ends still arrive
    // through done.
    void kill(bool wait) {
        for (QProcess* process : processes_) {
            if (!process) continue;
            if (wait) process->disconnect(this);
            process->kill();
            if (wait) process->waitForFinished(1000);
        }
    }

  private:
    void read(int index) {
        // Taken before the text is split, so every line of one chunk carries the moment the chunk
        // was read.
        const auto at = Clock::now();
        std::string& buffer = buffers_[index];
        buffer += processes_[index]->readAllStandardOutput().toStdString();
        // Only whole lines are passed on: "a\nb" gives "a" now, and "b" stays in the buffer until
        // its newline or the end of the process.
        for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            pass_on(index, buffer.substr(0, end), at);
            buffer.erase(0, end + 1);
        }
    }

    // Queued to the owner's thread; `at` travels with the line, so a delay there does not shift
    // the start time.
    void pass_on(int index, const std::string& line, Clock::time_point at = Clock::now()) {
        QMetaObject::invokeMethod(
            owner_, [owner = owner_, index, line, at] { owner->on_line(index, line, at); },
            Qt::QueuedConnection);
    }

    void done(int index, int code, bool crashed) {
        // Emptying the slot first makes a second report of the same end harmless.
        QProcess* process = std::exchange(processes_[index], nullptr);
        if (!process) return;
        // Output still unread at the end goes out through read, which finds the process by its
        // slot, hence putting it back for that call.
        if (process->bytesAvailable() > 0) {
            processes_[index] = process;
            read(index);
            processes_[index] = nullptr;
        }
        // A last line without a newline; the exchange also leaves the buffer empty for the next
        // recording.
        if (!buffers_[index].empty()) pass_on(index, std::exchange(buffers_[index], ""));
        process->disconnect(this);
        process->deleteLater();
        // Posted after the last lines from the same thread, so the owner has the whole output
        // before it judges the end.
        QMetaObject::invokeMethod(
            owner_,
            [owner = owner_, index, code, crashed] { owner->on_finished(index, code, crashed); },
            Qt::QueuedConnection);
    }

    Recorder* owner_;
    // Slot 0 is the top screen and 1 the bottom, as in takes_; null when nothing runs there.
    std::array<QProcess*, 2> processes_{nullptr, nullptr};
    std::array<std::string, 2> buffers_;
};

Recorder::Recorder(std::function<std::optional<std::string>()> find_ffmpeg, QObject* parent)
    : QObject(parent), find_ffmpeg_(std::move(find_ffmpeg)) {
    kill_timer_.setSingleShot(true);
    connect(&kill_timer_, &QTimer::timeout, this, [this] {
        log()->warn("The recordings did not end, forcing kill");
        // Killing does not change the state here: the ends come back through on_finished, which
        // carries on to after_recording with whatever was written.
        QMetaObject::invokeMethod(processes_, [p = processes_] { p->kill(false); });
    });
    // Created without a parent, since Qt does not move an object that has one to another thread;
    // the destructor therefore deletes it.
    processes_ = new Processes(this);
    processes_->moveToThread(&process_thread_);
    process_thread_.setObjectName(QStringLiteral("recording"));
    process_thread_.start();
}

Recorder::~Recorder() {
    // Blocks until the kill has run on the process thread, which must still have its event loop
    // then, so quit comes after. Destroying the Recorder on that thread itself would deadlock.
    QMetaObject::invokeMethod(
        processes_, [p = processes_] { p->kill(true); }, Qt::BlockingQueuedConnection);
    process_thread_.quit();
    process_thread_.wait();
    // Its thread has ended: nothing else can touch it now (a deleteLater would need an event
    // loop that may never run again).
    delete processes_;
    if (composer_) {
        // Disconnected first, so that its end does not call on_compose_finished on a
        // half-destroyed object.
        composer_->disconnect(this);
        composer_->kill();
        composer_->waitForFinished(1000);
        std::error_code error;
        fs::remove(files_.partial, error);
    }
}

// The state is set before the signals, so slots that ask for it see the new one; idle follows
// changed.
void Recorder::become(RecorderState state) {
    state_ = state;
    emit changed();
    if (state == RecorderState::Idle) emit idle();
}

void Recorder::say(const std::string& text, RecorderNote note) {
    if (note == RecorderNote::Error)
        log()->error(text);
    else
        log()->info(text);
    emit said(QString::fromStdString(text), static_cast<int>(note));
}

// The checks come before any member is touched, so a refused start leaves files() describing the
// previous recording.
bool Recorder::start(const RecordingStart& start) {
    if (busy()) return false;
    if (!start.top_display && !start.bottom_display) {
        say("Nothing to record: no mirror window runs", RecorderNote::Error);
        return false;
    }
    std::error_code error;
    fs::create_directories(start.folder, error);
    if (error) {
        say("Cannot record to " + start.folder.string() + ": " + error.message(),
            RecorderNote::Error);
        return false;
    }
    std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    files_ = recording_files(start.folder, stamp);
    // Two recordings within one second would share a stamp: after 20240131_090507 the next one
    // tries 20240131_090507_2, then _3.
    for (int n = 2; fs::exists(files_.top) || fs::exists(files_.composed); ++n)
        files_ = recording_files(start.folder, stamp + "_" + std::to_string(n));
    folder_ = start.folder;
    canvas_ = start.layout.canvas;
    why_.clear();
    cancelled_ = false;
    percent_ = 0;
    // A provisional start, replaced by on_line when the first screen really begins.
    since_ = Clock::now();
    takes_ = {};
    takes_[0] = Take{false, files_.top, "top", "", {}, {}, start.layout.top, true};
    // The bottom screen recorded alone carries the sound.
    takes_[1] =
        Take{false, files_.bottom, "bottom", "", {}, {}, start.layout.bottom, !start.top_display};
    log()->info("Recording to {}", start.folder.string());
    const std::optional<std::string> displays[] = {start.top_display, start.bottom_display};
    for (int i = 0; i < 2; ++i) {
        if (!displays[i]) continue;
        Take& take = takes_[i];
        const std::vector<std::string> command = scrcpy_record_command(
            {start.scrcpy, start.serial, *displays[i], start.max_fps, take.with_audio, take.file});
        log()->debug(join_command(command.front(), {command.begin() + 1, command.end()}));
        // Set before the process exists, so that a failed start is handled by on_finished like any
        // other unexpected end.
        take.running = true;
        QMetaObject::invokeMethod(
            processes_,
            [p = processes_, i, command, env = start.environment] { p->start(i, command, env); });
    }
    become(RecorderState::Recording);
    return true;
}

void Recorder::on_line(int index, const std::string& line, Clock::time_point at) {
    Take& take = takes_[index];
    keep_tail(take.output, line + "\n");
    log()->info("scrcpy {} recording: {}", take.label, trim(line));
    // The moment the device's first frame reached the recorder: what aligns the screens.
    if (take.started_at || line.find(RECORDING_STARTED_LINE) == std::string::npos) return;
    take.started_at = at;
    // since_ follows the earliest start: the second screen's line leaves it alone if the other
    // began before.
    const bool first = std::none_of(takes_.begin(), takes_.end(), [&](const Take& t) {
        return &t != &take && t.started_at && *t.started_at < at;
    });
    if (first) since_ = at;
    emit changed();
}

// Also called by on_finished when a process ends unasked; that Take is no longer running by then,
// so only the other one is asked to end.
void Recorder::stop(const std::string& why) {
    if (state_ != RecorderState::Recording) return;
    if (!why.empty()) why_ = why;
    log()->info("Stopping the recording{}", why.empty() ? "" : ": " + why);
    bool waiting = false;
    for (int i = 0; i < 2; ++i)
        if (Take& take = takes_[i]; take.running && !take.ending) {
            // Marks the coming end as asked for, so on_finished does not report it as a failure.
            take.ending = true;
            // scrcpy finishes its file on SIGTERM.
            QMetaObject::invokeMethod(processes_, [p = processes_, i] { p->terminate(i); });
            waiting = true;
        }
    become(RecorderState::Finishing);
    if (waiting)
        kill_timer_.start(RECORDING_STOP_TIMEOUT);
    else
        after_recording();
}

void Recorder::on_finished(int index, int code, bool crashed) {
    Take& take = takes_[index];
    if (!take.running) return;
    take.running = false;
    take.ended_at = Clock::now();
    if (!take.ending) {
        // Ended by itself: the device went away, the disk filled up, scrcpy failed.
        const MirrorEndReason reason = mirror_end_reason(take.output, code, crashed);
        const std::string what =
            reason.kind == MirrorEndReason::Kind::DeviceLost
                ? "Device disconnected: the recording stopped"
            : take.output.find(DISK_FULL) != std::string::npos
                ? "The disk is full: the recording stopped"
                : "Recording of the " + take.label + " screen failed: " + reason.text;
        log()->error(what);
        if (state_ == RecorderState::Recording)
            stop(what);
        else if (why_.empty())
            why_ = what;
    }
    if (std::any_of(takes_.begin(), takes_.end(), [](const Take& t) { return t.running; })) return;
    kill_timer_.stop();
    // When stop above found no other process, it has already run after_recording and left
    // Finishing, so this test prevents a second run.
    if (state_ == RecorderState::Finishing) after_recording();
}

// Keeps the recordings that both announced their start and have content, then composes them, or
// says why not and goes back to Idle with the per-screen files left in place.
void Recorder::after_recording() {
    const std::string why = why_.empty() ? "" : why_ + ". ";
    std::vector<const Take*> recorded;
    for (const Take& take : takes_) {
        if (take.started_at && has_content(take.file)) {
            recorded.push_back(&take);
            continue;
        }
        // An empty file a failed start left is no recording.
        std::error_code error;
        if (fs::exists(take.file, error) && !has_content(take.file)) fs::remove(take.file, error);
    }
    if (recorded.empty()) {
        say(why + "Nothing was recorded", RecorderNote::Error);
        become(RecorderState::Idle);
        return;
    }
    const std::optional<std::string> ffmpeg = find_ffmpeg_ ? find_ffmpeg_() : std::nullopt;
    if (!ffmpeg) {
        say(why + "The per-screen recordings are in " + folder_.string() + "; " +
                FFMPEG_NEEDED_NOTICE,
            RecorderNote::Warning);
        become(RecorderState::Idle);
        return;
    }
    // The screens are aligned by when each recording really started.
    Clock::time_point first = *recorded.front()->started_at;
    // Offsets count from the earliest start, so none is negative.
    for (const Take* take : recorded) first = std::min(first, *take->started_at);
    std::vector<ComposeInput> inputs;
    compose_duration_ = std::chrono::milliseconds(0);
    for (const Take* take : recorded) {
        // A screen not shown still gives the video its sound.
        if (!take->placement && !take->with_audio) continue;
        // The video lasts until the last screen ends. With the top running from 0 to 10,000 ms and
        // the bottom from 300 to 10,200 ms, the bottom has offset 300 and length 9,900, and the
        // duration is 10,200 ms.
        const auto offset =
            std::chrono::duration_cast<std::chrono::milliseconds>(*take->started_at - first);
        const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(
            take->ended_at.value_or(Clock::now()) - *take->started_at);
        compose_duration_ = std::max(compose_duration_, offset + length);
        inputs.push_back({take->file, offset, take->placement, take->with_audio});
        log()->info("Composing the {} screen from {} ms on", take->label, offset.count());
    }
    // Sound alone is not composed: compose_command needs at least one placed input.
    if (std::none_of(inputs.begin(), inputs.end(),
                     [](const ComposeInput& input) { return input.placement.has_value(); })) {
        say(why + "The per-screen recordings are in " + folder_.string(), RecorderNote::Warning);
        become(RecorderState::Idle);
        return;
    }
    // Composed as laid out when the recording began, a screen that recorded nothing black.
    const std::vector<std::string> command =
        compose_command(*ffmpeg, canvas_, inputs, compose_duration_, files_.partial);
    log()->info("Composing {}x{} video of {} s", canvas_.w, canvas_.h,
                compose_duration_.count() / 1000.0);
    log()->debug(join_command(command.front(), {command.begin() + 1, command.end()}));
    // Lives on the Recorder's own thread, with separate channels: progress on standard output,
    // errors on standard error.
    composer_ = start_process(command, {}, this);
    compose_errors_.clear();
    compose_buffer_.clear();
    connect(composer_, &QProcess::readyReadStandardOutput, this, [this] {
        compose_buffer_ += composer_->readAllStandardOutput().toStdString();
        for (size_t end; (end = compose_buffer_.find('\n')) != std::string::npos;) {
            const std::string line = compose_buffer_.substr(0, end);
            compose_buffer_.erase(0, end + 1);
            const auto at = progress_position(line);
            // Lines without a position are skipped, and a zero duration would divide by zero. At
            // 2,500 ms of 10,000 the percentage is 25; the clamp holds it at 100 if ffmpeg runs
            // past the estimate.
            if (!at || compose_duration_.count() <= 0) continue;
            const int percent = static_cast<int>(
                std::clamp<long long>(at->count() * 100 / compose_duration_.count(), 0, 100));
            if (percent != percent_) {
                percent_ = percent;
                emit changed();
            }
        }
    });
    connect(composer_, &QProcess::readyReadStandardError, this, [this] {
        keep_tail(compose_errors_, composer_->readAllStandardError().toStdString());
    });
    connect(composer_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        on_compose_finished(code, status == QProcess::CrashExit);
    });
    connect(composer_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        keep_tail(compose_errors_, composer_->errorString().toStdString());
        on_compose_finished(-1, false);
    });
    percent_ = 0;
    // Set before start(), because a failure to start can be reported from inside that call and its
    // return to Idle must come last.
    become(RecorderState::Composing);
    composer_->start();
}

// The kill comes back as a finished signal; cancelled_ then makes on_compose_finished report a
// cancellation instead of a crash.
void Recorder::cancel_compose() {
    if (state_ != RecorderState::Composing || !composer_) return;
    log()->info("Composing cancelled");
    cancelled_ = true;
    composer_->kill();
}

void Recorder::on_compose_finished(int code, bool crashed) {
    // A null composer_ means this end was already handled.
    if (!composer_) return;
    composer_->disconnect(this);
    composer_->deleteLater();
    composer_ = nullptr;
    const std::string why = why_.empty() ? "" : why_ + ". ";
    std::error_code error;
    const std::string kept = "; the per-screen recordings are kept in " + folder_.string();
    if (!cancelled_ && !crashed && code == 0) {
        // The final name appears only after ffmpeg has ended well, so a half-written video never
        // carries it.
        fs::rename(files_.partial, files_.composed, error);
        if (!error) {
            say(why + "Recording saved: " + files_.composed.string(), RecorderNote::Success);
            become(RecorderState::Idle);
            return;
        }
    }
    fs::remove(files_.partial, error);
    if (cancelled_) {
        say("Composing cancelled" + kept, RecorderNote::Info);
    } else {
        // The last line ffmpeg printed serves as the reason; trimming first keeps a trailing
        // newline from making it empty. A full disk is looked for in all the kept text, as it may
        // be mentioned earlier.
        std::string reason = trim(compose_errors_);
        if (const size_t cut = reason.rfind('\n'); cut != std::string::npos)
            reason = reason.substr(cut + 1);
        if (compose_errors_.find(DISK_FULL) != std::string::npos) reason = "the disk is full";
        if (reason.empty()) reason = "ffmpeg ended with exit code " + std::to_string(code);
        say(why + "Composing failed: " + reason + kept, RecorderNote::Error);
    }
    become(RecorderState::Idle);
}

}  // namespace vexmir
