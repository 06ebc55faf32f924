#pragma once
// What a recording of both screens is made of, built without running anything: the recording-only
// scrcpy command lines, the files' names and folder, where each screen goes in the composed video
// and the ffmpeg command line that composes it, and the readers of what scrcpy and ffmpeg print.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "geometry.h"

namespace vexmir {

// What the real scrcpy says once its recorder has the first frame.
inline constexpr const char* RECORDING_STARTED_LINE = "Recording started to ";
// The composed video's frame rate: the bottom mirror's cap, and what the streams carry at most.
inline constexpr int COMPOSE_FPS = 60;
inline constexpr const char* FFMPEG_NEEDED_NOTICE =
    "install ffmpeg (Debian: sudo apt install ffmpeg) to compose the recordings";

// One screen's recording-only scrcpy: the device's stream of that display saved as it comes
// (Matroska), without a window, a picture or control; the top one keeps the device's sound.
struct RecordCommandInput {
    std::string program;  // scrcpy
    std::string serial;
    std::string display_id;
    int max_fps = COMPOSE_FPS;
    bool with_audio = false;
    std::filesystem::path file;
};
std::vector<std::string> scrcpy_record_command(const RecordCommandInput& input);

// The files of one recording, named by its start: vexmir_YYYYMMDD_HHMMSS_top.mkv, ..._bottom.mkv
// and the composed vexmir_YYYYMMDD_HHMMSS.mp4, written first under a temporary name.
struct RecordingFiles {
    std::filesystem::path top;
    std::filesystem::path bottom;
    std::filesystem::path composed;
    std::filesystem::path partial;  // the composed video while ffmpeg writes it
};
RecordingFiles recording_files(const std::filesystem::path& folder, const std::string& stamp);

// Where recordings go: the Videos folder when installed, recordings/ in the portable folder.
std::filesystem::path recordings_folder();

// A rectangle in the composed video.
struct ScreenArea {
    Point at;
    Size size;
};

// Where each screen goes in the composed video: the docked layout at the device's resolution.
struct ComposeLayout {
    Size canvas;
    std::optional<ScreenArea> top;     // absent: not shown
    std::optional<ScreenArea> bottom;  // absent: not shown
};

// The windows as docked (positions in the container, sizes on screen), times `device_scale`
// (device pixels per window pixel: the first shown screen's display width over its window's);
// every side even, as H.264 in 4:2:0 needs. Only the screens shown are placed; the canvas is
// their bounding box.
ComposeLayout compose_layout(const Layout& layout, Size top_window, Size bottom_window,
                             double device_scale, bool show_top, bool show_bottom);

// One screen's recording to compose: its file and when it really started, counted from the
// first screen's start; a screen not shown gives only its sound.
struct ComposeInput {
    std::filesystem::path file;
    std::chrono::milliseconds offset{0};
    std::optional<ScreenArea> placement;
    bool with_audio = false;
};

// The ffmpeg command line (program first) that lays the recordings out on the canvas, each
// delayed by its offset, the top's sound mapped when it has some, for `duration`, as H.264 in
// MP4 to `output`, with its progress on standard output. At least one input must be placed.
std::vector<std::string> compose_command(const std::string& ffmpeg, Size canvas,
                                         const std::vector<ComposeInput>& inputs,
                                         std::chrono::milliseconds duration,
                                         const std::filesystem::path& output);

// The position from one line of ffmpeg's -progress output ("out_time_us=1234567"); absent for
// other lines and for "N/A".
std::optional<std::chrono::milliseconds> progress_position(const std::string& line);

// "0:05", "12:34", "1:02:03".
std::string elapsed_text(std::chrono::seconds elapsed);

}  // namespace vexmir
