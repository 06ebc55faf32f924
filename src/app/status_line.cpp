/*
 * Turns the session's signals and the launcher's calls into texts for the panel's status line.
 * Texts pass through say() or progress() to show(), which hands them to the panel or, before
 * attach(), keeps the problems and warnings. A start should be announced with start_begins(),
 * which lets progress show again and empties the lists gathered for the previous start. While
 * waiting_ holds a text, a timer brings it back after shorter messages.
 */
#include "status_line.h"

#include <algorithm>
#include <cstdio>

#include "logging.h"

namespace vexmir {
namespace {

auto log() { return logging::get("launcher"); }

std::string text_of(const QString& text) { return text.toStdString(); }

std::string lines_text(const std::vector<std::string>& lines) {
    std::string text;
    // The newline goes before a line once there is text, so the result has none at its end.
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

const char* screen_text(Screen screen) {
    return screen == Screen::Top ? "Top screen" : "Bottom screen";
}

}  // namespace

StatusLine::StatusLine(MirrorSession& session, DeviceLink& link, QObject* parent)
    : QObject(parent), session_(session), link_(link) {
    back_to_waiting_.setSingleShot(true);
    connect(&back_to_waiting_, &QTimer::timeout, this, [this] { show_waiting(); });
    // Ends the wait without saying anything; the text on the line stays until the next message.
    connect(&session, &MirrorSession::deviceFound, this, [this] {
        waiting_.reset();
        back_to_waiting_.stop();
    });
    connect(&session, &MirrorSession::windowsExpected, this, [this](bool top, bool) {
        // A recovery shows no progress. When both windows are expected, the top screen is the one
        // named.
        if (session_.cause() != StartCause::Recovery)
            progress(top ? "Starting the top screen..." : "Starting the bottom screen...");
    });
    connect(&session, &MirrorSession::started, this,
            [this](StartCause cause) { on_started(cause); });
    connect(&session, &MirrorSession::startFailed, this,
            [this](StartCause cause, const QString& reason, int retry) {
                on_start_failed(cause, text_of(reason), retry);
            });
    connect(&session, &MirrorSession::mirrorEnded, this,
            [this](Screen screen, MirrorEnd how, const QString& message) {
                on_mirror_ended(screen, how, text_of(message));
            });
    connect(&session, &MirrorSession::gaveUp, this,
            [this](const QString& reason) { on_gave_up(text_of(reason)); });
    connect(&session, &MirrorSession::waitingForDevice, this,
            [this](const QStringList& lines) { on_waiting_for_device(session_.cause(), lines); });
    connect(&session, &MirrorSession::soundProblem, this,
            [this](const QString& message) { warn_once(text_of(message)); });
}

void StatusLine::attach(Show show) {
    show_ = std::move(show);
    if (kept_.empty()) return;
    // Text and kind are worked out before the list is emptied. One error among the kept texts
    // makes the whole message an error, and say() keeps later progress from covering it.
    const std::string text = lines_text(kept_);
    const StatusKind kind = kept_error_ ? StatusKind::Error : StatusKind::Warning;
    kept_.clear();
    say(text, kind, LINK_STATUS_SECONDS);
}

void StatusLine::show(const std::string& text, StatusKind kind, double seconds) {
    if (!show_) {
        // Without a panel, progress and success texts are dropped, and a text already kept is not
        // added again.
        if ((kind == StatusKind::Error || kind == StatusKind::Warning) &&
            std::find(kept_.begin(), kept_.end(), text) == kept_.end()) {
            kept_.push_back(text);
            kept_error_ = kept_error_ || kind == StatusKind::Error;
        }
        return;
    }
    show_(text, kind, seconds);
    // A 30 s message during a wait starts the timer with 30000 ms, and a newer message restarts it
    // with its own time. A message as long as the wait itself stops the timer, so that an earlier
    // countdown cannot replace it.
    if (waiting_ && seconds < WAITING_STATUS_SECONDS)
        back_to_waiting_.start(static_cast<int>(seconds * 1000));
    else
        back_to_waiting_.stop();
}

void StatusLine::show_waiting() {
    // Calls show_ directly, since going through show() would treat the wait as a message and touch
    // the timer.
    if (waiting_ && show_) show_(*waiting_, StatusKind::Warning, WAITING_STATUS_SECONDS);
}

void StatusLine::say(const std::string& text, StatusKind kind, double seconds) {
    // From here on progress() is silent until start_begins() sets the flag again.
    showing_progress_ = false;
    show(text, kind, seconds);
}

void StatusLine::problem(const std::string& text) {
    log()->error(text);
    say(text, StatusKind::Error, LINK_STATUS_SECONDS);
}

void StatusLine::problem_once(const std::string& text) {
    // insert() reports true for a new text. The set is shared with warn_once(), so a text said
    // through one of them is not repeated by the other.
    if (warned_.insert(text).second) problem(text);
}

void StatusLine::warn_once(const std::string& text) {
    if (!warned_.insert(text).second) return;
    // Only a warning raised during a start is stored, for on_started() to repeat beside the
    // outcome.
    if (session_.starting()) start_warnings_.push_back(text);
    say(text, StatusKind::Warning, LINK_STATUS_SECONDS);
}

void StatusLine::progress(const std::string& text) {
    if (!showing_progress_) return;
    // Uses show() rather than say(), so the flag stays set and the next progress text can follow.
    show(text, StatusKind::Info, LINK_STATUS_SECONDS);
}

void StatusLine::start_begins() {
    showing_progress_ = true;
    // Leftovers of an earlier start would otherwise appear in this one's outcome or count as ended
    // mirrors. warned_ is kept, because its texts are limited to once per run.
    start_warnings_.clear();
    ended_messages_.clear();
}

void StatusLine::on_started(StartCause cause) {
    const std::string serial = session_.mirrored_serial().value_or("");
    switch (cause) {
        case StartCause::Launch:
            log()->info("Started scrcpy with device: {}", serial);
            break;
        case StartCause::Connection:
            log()->info("Connected to {}", serial);
            break;
        case StartCause::Recovery:
            log()->info("Mirrors started again on {}", serial);
            break;
        case StartCause::Restart:
            break;
    }
    // The outcome is said whatever was said during the start; its warnings stay beside it.
    std::vector<std::string> lines{"Connected to " + serial};
    // The exchange empties the notice as it is used, so the next outcome does not repeat it.
    if (!outcome_notice_.empty()) lines.push_back(std::exchange(outcome_notice_, {}));
    lines.insert(lines.end(), start_warnings_.begin(), start_warnings_.end());
    // Read before the list is emptied, because it decides between a warning and a success. A
    // notice alone leaves the outcome a success but lengthens it: two lines stay 10 s, a single
    // one 5 s.
    const bool warned = !start_warnings_.empty();
    start_warnings_.clear();
    ended_messages_.clear();
    // Cleared before say(), or show() would start the timer and bring the old wait back over the
    // outcome.
    waiting_.reset();
    say(lines_text(lines), warned ? StatusKind::Warning : StatusKind::Success,
        lines.size() > 1 ? OUTCOME_WITH_NOTICE_SECONDS : OUTCOME_STATUS_SECONDS);
}

void StatusLine::on_start_failed(StartCause cause, const std::string& reason, int retry_seconds) {
    log()->error("{}: {}",
                 cause == StartCause::Restart || cause == StartCause::Recovery
                     ? "Failed to restart scrcpy"
                     : "Failed to start scrcpy",
                 reason);
    start_warnings_.clear();
    // Zero means that no further attempt is coming, so the reason is said without a promise to
    // retry.
    if (retry_seconds == 0) {
        problem(reason);
        return;
    }
    // A failed connection with a retry of 5 reads "Failed: ", the reason, then "Trying again in 5
    // s..." on a second line. Other causes have no prefix.
    say((cause == StartCause::Connection ? "Failed: " : "") + reason + "\nTrying again in " +
            std::to_string(retry_seconds) + " s...",
        StatusKind::Error, LINK_STATUS_SECONDS);
}

void StatusLine::on_mirror_ended(Screen screen, MirrorEnd how, const std::string& message) {
    // Returns before the message is stored: a window the user closed is not being reconnected and
    // must not count towards "both screens".
    if (how == MirrorEnd::ClosedByUser) {
        say(std::string(screen_text(screen)) + " was closed: click Restart to bring it back",
            StatusKind::Warning, WAITING_STATUS_SECONDS);
        return;
    }
    // Messages collect until a start begins or succeeds. If the top mirror ends and then the
    // bottom one, the second call shows both messages and says "Reconnecting both screens...".
    ended_messages_.push_back(message);
    // The wait for the device says it all while it is away.
    if (waiting_) return;
    const std::optional<std::string>& mirrored = session_.mirrored_serial();
    // The user let this handheld go: nothing brings it back by itself.
    if (mirrored && link_.user_disconnected(*mirrored)) {
        say(lines_text(ended_messages_) + "\nDisconnected from " + *mirrored, StatusKind::Warning,
            WAITING_STATUS_SECONDS);
        return;
    }
    say(lines_text(ended_messages_) + "\nReconnecting " +
            (ended_messages_.size() > 1 ? "both screens"
             : screen == Screen::Top    ? "top screen"
                                        : "bottom screen") +
            "...",
        StatusKind::Warning, LINK_STATUS_SECONDS);
}

void StatusLine::on_gave_up(const std::string& reason) {
    // Cleared first, so the wait cannot return over this text.
    waiting_.reset();
    const std::string text = reason + "\nStopped trying after " +
                             std::to_string(MIRROR_FAILURE_LIMIT) +
                             " failures in a row: click Restart to try again";
    log()->error(text);
    // Not sent through problem(), which would show it for 30 s; this one has to stay until
    // something else is said.
    say(text, StatusKind::Error, WAITING_STATUS_SECONDS);
}

void StatusLine::on_waiting_for_device(StartCause cause, const QStringList& lines) {
    std::vector<std::string> texts;
    for (const QString& line : lines) texts.push_back(text_of(line));
    if (cause == StartCause::Launch) {
        // Before the panel opens these are kept one by one, and attach() joins them into one
        // message.
        for (const auto& text : texts) problem(text);
        log()->info("No device detected at startup. User can connect via the Wireless dialog.");
        std::printf(
            "\n[INFO] No device detected. Use the Wireless button in the UI to connect.\n\n");
        // Output to a pipe or file is buffered, so the hint would otherwise appear late.
        std::fflush(stdout);
        return;
    }
    if (cause != StartCause::Recovery) {
        log()->error("No device found during restart");
        for (const auto& text : texts) problem(text);
        return;
    }
    // With no lines, the wait already shown stays as it is.
    if (texts.empty()) return;
    for (const auto& text : texts) log()->info(text);
    waiting_ = lines_text(texts);
    // Set by hand because show_waiting() bypasses say(); without it a progress text could replace
    // the wait.
    showing_progress_ = false;
    show_waiting();
}

}  // namespace vexmir
