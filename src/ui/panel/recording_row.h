#pragma once
// The panel's "Recording" section: "Record" (which becomes "Stop Recording" while both screens
// are recorded), how long the recording runs, and while the recordings are composed a progress
// bar with "Cancel". It shows what the host's recorder says; its one timer ticks the running
// time while recording and stops otherwise.

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace vexmir {

class Recorder;

class RecordingRow {
  public:
    RecordingRow(std::function<void()> toggle, std::function<void()> cancel);
    QWidget* widget() const { return widget_; }
    QPushButton* record_button() const { return record_; }
    QPushButton* cancel_button() const { return cancel_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* time_label() const { return time_; }
    // Shows the recorder's state (none: recording is not offered).
    void sync(const Recorder* recorder);

  private:
    QWidget* widget_ = nullptr;
    QPushButton* record_ = nullptr;
    QLabel* time_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* tick_ = nullptr;
    const Recorder* recorder_ = nullptr;
};

}  // namespace vexmir
