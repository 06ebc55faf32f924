#pragma once
// The simulated scrcpy's --record: frames of the display "captured" on the device's frame clock,
// each carrying the wall time of its capture and the display id as a block pattern that survives
// lossy encoding, piped into an ffmpeg child that writes a real Matroska (or MP4) file. As with
// the real scrcpy, the file's timestamps start at its first frame, and "Recording started" is
// said when that frame is captured.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sim_switches.h"

namespace vexmir::sim {

// The pattern drawn on each frame, in fractions of the frame so that it reads back at any
// scale: CLOCK_BITS of the wall clock in milliseconds, then ID_BITS of the display id, most
// significant bit first, in PATTERN_COLUMNS x PATTERN_ROWS cells of 1/16 of the width and 1/8
// of the height, starting one cell in from the top-left corner. A set bit is white, a clear one
// black, on a mid-grey frame.
inline constexpr int CLOCK_BITS = 48;
inline constexpr int ID_BITS = 8;
inline constexpr int PATTERN_COLUMNS = 14;
inline constexpr int PATTERN_ROWS = 4;
inline constexpr int PATTERN_GRID_X = 16;
inline constexpr int PATTERN_GRID_Y = 8;

struct RecordRequest {
    std::string file;
    std::string format;  // "mkv" or "mp4"
    int display_width = 0;
    int display_height = 0;
    int display_id = 0;
    int fps = 60;
    bool audio = true;
};

class ScreenRecording {
  public:
    // Starts the ffmpeg child and the capture thread; the first frame is captured at once.
    ScreenRecording(RecordRequest request, const Output& output);
    // Stops capturing and lets ffmpeg finish the file.
    ~ScreenRecording();
    ScreenRecording(const ScreenRecording&) = delete;
    ScreenRecording& operator=(const ScreenRecording&) = delete;

    // False once writing failed (ffmpeg ended: a full disk, a bad path); the reason was printed.
    bool healthy() const { return !failed_; }
    // Ends the capture and waits for ffmpeg; true when the file was finished cleanly.
    bool finish();

  private:
    void capture();

    RecordRequest request_;
    const Output& output_;
    int width_ = 0;
    int height_ = 0;
    int pipe_ = -1;
    int child_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace vexmir::sim
