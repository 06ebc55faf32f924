#pragma once
// What the control panel's status line says about the run: a start's progress, its outcome
// ("Connected to …", with a notice of the start such as the screen fit), the problems of the
// device link and the mirrors, and the wait for a device that went away. It listens to the
// session and the device link itself; the launcher only tells it what the session cannot (a
// problem found at start-up, a notice for the outcome).
//
// The rules: a start's outcome is always said once its mirrors run, together with the warnings
// said while it started; progress never replaces a problem; a warning of a cause is said once per
// run; while the device is away the wait stays on the line (a message said meanwhile gives way
// to it again once its time is up); nothing promises a reconnection to a device the user
// disconnected. Before the panel exists, problems and warnings are kept and shown together when
// it opens.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "adb/device_link.h"
#include "mirror/mirror_session.h"
#include "status_kind.h"

namespace vexmir {

// How long a problem with the device link stays on the status line.
inline constexpr double LINK_STATUS_SECONDS = 30.0;
// What is said while waiting for a device, or about a closed window, stays until something
// else is said.
inline constexpr double WAITING_STATUS_SECONDS = 3600.0;
// How long a start's outcome stays, alone and with a notice beside it.
inline constexpr double OUTCOME_STATUS_SECONDS = 5.0;
inline constexpr double OUTCOME_WITH_NOTICE_SECONDS = 10.0;

class StatusLine : public QObject {
  public:
    // Shows a text of a kind for some seconds on the panel's status line.
    using Show = std::function<void(const std::string&, StatusKind, double)>;

    StatusLine(MirrorSession& session, DeviceLink& link, QObject* parent = nullptr);

    // The panel opened: what was kept for it shows now, and everything from here on.
    void attach(Show show);
    // The panel went.
    void detach() { show_ = nullptr; }

    // Says a text as it is.
    void say(const std::string& text, StatusKind kind, double seconds);
    // A problem the user must know of: logged as an error and said; kept for the panel.
    void problem(const std::string& text);
    // The same, at most once in the run for the same text.
    void problem_once(const std::string& text);
    // A warning said at most once in the run for the same text.
    void warn_once(const std::string& text);
    // What a start is doing; not said over a problem or warning said since the start began.
    void progress(const std::string& text);
    // A start (other than a recovery) begins: its progress may replace what was said before.
    void start_begins();
    // Said beside the next start's outcome, and then forgotten.
    void add_outcome_notice(const std::string& text) { outcome_notice_ = text; }

  private:
    void on_started(StartCause cause);
    void on_start_failed(StartCause cause, const std::string& reason, int retry_seconds);
    void on_mirror_ended(Screen screen, MirrorEnd how, const std::string& message);
    void on_gave_up(const std::string& reason);
    void on_waiting_for_device(StartCause cause, const QStringList& lines);
    // Shows a text now; a wait for the device comes back after it.
    void show(const std::string& text, StatusKind kind, double seconds);
    void show_waiting();

    MirrorSession& session_;
    DeviceLink& link_;
    Show show_;
    // Problems and warnings said before the panel opened, oldest first.
    std::vector<std::string> kept_;
    bool kept_error_ = false;
    // The status line shows a start's progress (or nothing yet).
    bool showing_progress_ = true;
    // Warnings said since the start began, said again with its outcome.
    std::vector<std::string> start_warnings_;
    std::set<std::string> warned_;
    std::string outcome_notice_;
    // Messages of the mirrors that ended and wait to come back.
    std::vector<std::string> ended_messages_;
    // While the device is away: what the wait says.
    std::optional<std::string> waiting_;
    QTimer back_to_waiting_;
};

}  // namespace vexmir
