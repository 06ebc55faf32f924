#pragma once
// The kind of a status message, shared by the control panel and the file transfer window.

namespace vexmir {

// How a status message reads: its colour on the status line and its word in the log.
enum class StatusKind { Success, Error, Warning, Info };

// The log word of a status kind: "success", "error", "warning" or "info".
constexpr const char* status_kind_text(StatusKind kind) {
    switch (kind) {
        case StatusKind::Success:
            return "success";
        case StatusKind::Error:
            return "error";
        case StatusKind::Warning:
            return "warning";
        case StatusKind::Info:
            break;
    }
    return "info";
}

}  // namespace vexmir
