#pragma once
// Spares the settings file while a slider is dragged: the first change of a drag is written at
// once, later ones at most every SETTINGS_SAVE_INTERVAL_MS, and whatever is still held back is
// written when the drag ends. Outside a drag every request is written at once.

#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

class QObject;

namespace vexmir {

// While a slider is dragged the settings file is written at most this often, and once more when
// the drag ends; the windows still follow every movement at once.
inline constexpr int SETTINGS_SAVE_INTERVAL_MS = 300;

class SaveThrottle {
  public:
    // The two writes the panel makes: the positions with the scale, or the scale alone.
    enum class Kind { Layout, Scale };

    // `write` performs one write; `dragging` tells whether a drag is under way. The timer lives
    // as a child of the owner.
    SaveThrottle(QObject* owner, std::function<void(Kind)> write, std::function<bool()> dragging);

    // Writes now, or holds the write back until the interval has passed during a drag.
    void request(Kind kind);
    // Writes everything held back, in the order first requested.
    void flush();

  private:
    void write(Kind kind);

    std::function<void(Kind)> write_;
    std::function<bool()> dragging_;
    std::vector<Kind> pending_;
    // Owned by the owner object, which may go first.
    QPointer<QTimer> timer_;
    QElapsedTimer last_write_;
};

}  // namespace vexmir
