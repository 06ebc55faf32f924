/*
 * Works out what a recording needs as plain values: command lines, file names, picture positions
 * and times. It starts no process and writes no file. Window positions become areas on a canvas,
 * in the same form the composing command takes as placements for its filter graph. That command
 * has ffmpeg report its progress on standard output, in lines that can be read back here as
 * positions in time.
 */
#include "recording/recording_plan.h"

#include <fmt/format.h>

#include <QStandardPaths>
#include <algorithm>
#include <cmath>

#include "app_folders.h"
#include "numbers.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

// Halves, rounds and doubles: 5 gives 6, 4.8 gives 4, a negative value 0. In yuv420p, 2 x 2 pixels
// share their colour samples, so the composed sizes and positions are kept even.
int even(double value) { return std::max(0, static_cast<int>(std::lround(value / 2.0)) * 2); }

std::string seconds_text(std::chrono::milliseconds time) {
    return fmt::format("{:.3f}", static_cast<double>(time.count()) / 1000.0);
}

}  // namespace

std::vector<std::string> scrcpy_record_command(const RecordCommandInput& input) {
    std::vector<std::string> args = {input.program,
                                     "-s",
                                     input.serial,
                                     "--display-id",
                                     input.display_id,
                                     "--video-codec",
                                     "h264",
                                     "--max-fps",
                                     std::to_string(input.max_fps),
                                     "--no-playback",
                                     "--no-window",
                                     "--no-control",
                                     "--no-power-on",
                                     "--no-cleanup",
                                     "--record=" + input.file.string(),
                                     "--record-format=mkv"};
    if (!input.with_audio) args.push_back("--no-audio");
    return args;
}

// The last name ends in .part, from which ffmpeg could not tell the format; compose_command names
// mp4 outright, so it can write to such a name.
RecordingFiles recording_files(const fs::path& folder, const std::string& stamp) {
    const std::string base = "vexmir_" + stamp;
    return {folder / (base + "_top.mkv"), folder / (base + "_bottom.mkv"), folder / (base + ".mp4"),
            folder / (base + ".mp4.part")};
}

fs::path recordings_folder() {
    const AppFolders& folders = app_folders();
    if (folders.mode == InstallMode::Portable) return folders.assets_root / "recordings";
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!movies.isEmpty()) return fs::path(movies.toStdString());
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString() + "/Videos";
}

// Moves the shown windows so that their common top left corner is 0,0, then scales them. At scale
// 1.5, a top window of 800 x 480 at 100,50 and a bottom one of 640 x 480 at 180,530 become 1200 x
// 720 at 0,0 and 960 x 720 at 120,720, on a canvas of 1200 x 1440.
ComposeLayout compose_layout(const Layout& layout, Size top_window, Size bottom_window,
                             double device_scale, bool show_top, bool show_bottom) {
    const double factor = device_scale > 0 ? device_scale : 1.0;
    struct Shown {
        Point at;
        Size size;
        std::optional<ScreenArea>* slot;
    };
    ComposeLayout result;
    std::vector<Shown> shown;
    if (show_top && top_window.w > 0 && top_window.h > 0)
        shown.push_back({layout.top, top_window, &result.top});
    if (show_bottom && bottom_window.w > 0 && bottom_window.h > 0)
        shown.push_back({layout.bottom, bottom_window, &result.bottom});
    if (shown.empty()) return result;
    int left = shown.front().at.x, top = shown.front().at.y;
    for (const Shown& s : shown) {
        left = std::min(left, s.at.x);
        top = std::min(top, s.at.y);
    }
    for (const Shown& s : shown) {
        // Sizes are at least 2, as a window under one scaled pixel would round to 0 and leave no
        // picture to scale to.
        const ScreenArea p{
            {even((s.at.x - left) * factor), even((s.at.y - top) * factor)},
            {std::max(2, even(s.size.w * factor)), std::max(2, even(s.size.h * factor))}};
        *s.slot = p;
        result.canvas.w = std::max(result.canvas.w, p.at.x + p.size.w);
        result.canvas.h = std::max(result.canvas.h, p.at.y + p.size.h);
    }
    return result;
}

// Needs at least one input with a placement, as the final video map names the last picture laid.
// With two placed inputs, the first becomes [v0], the second [s1], and their overlay [v1] is
// mapped.
std::vector<std::string> compose_command(const std::string& ffmpeg, Size canvas,
                                         const std::vector<ComposeInput>& inputs,
                                         std::chrono::milliseconds duration,
                                         const fs::path& output) {
    std::vector<std::string> args = {ffmpeg,  "-nostdin", "-y",        "-loglevel",
                                     "error", "-nostats", "-progress", "pipe:1"};
    for (const ComposeInput& input : inputs) {
        // Shifts the sound alone: the pictures are placed in time by the filters below.
        if (input.with_audio) args.insert(args.end(), {"-itsoffset", seconds_text(input.offset)});
        // An input without a placement is added too: the index i in the graph and in the sound
        // maps is the order of these -i options.
        args.insert(args.end(), {"-i", input.file.string()});
    }
    // Each recording goes onto the composed frame clock (scrcpy records a frame only when the
    // screen changes, at times of its own), each frame to the nearest tick, so that frames
    // captured at one moment meet on one tick. The first is the base: black before its start and
    // after its end, padded to the canvas; each other one is laid over it from its own start.
    std::string graph;
    int laid = 0;  // pictures laid so far: [v0] ... [v{laid-1}]
    for (size_t i = 0; i < inputs.size(); ++i) {
        const ComposeInput& in = inputs[i];
        if (!in.placement) continue;
        const ScreenArea& p = *in.placement;
        // setpts starts the pictures at zero again, which also undoes -itsoffset for them; /TB
        // turns seconds into the stream's time units. The base gets no shift here because tpad
        // puts black before it.
        const std::string scaled =
            fmt::format("[{}:v]setpts=PTS-STARTPTS{},scale={}:{},format=yuv420p", i,
                        laid == 0 ? std::string() : fmt::format("+{}/TB", seconds_text(in.offset)),
                        p.size.w, p.size.h);
        if (laid == 0) {
            // stop_duration is the full length, so the base lasts to the end of the output however
            // early its recording stops; -t cuts the surplus.
            graph += fmt::format(
                "{},tpad=start_duration={}:stop_mode=add:stop_duration={},fps={},"
                "pad={}:{}:{}:{}:black[v0]",
                scaled, seconds_text(in.offset), seconds_text(duration), COMPOSE_FPS, canvas.w,
                canvas.h, p.at.x, p.at.y);
        } else {
            // eof_action=pass lets the base show again once this recording ends, instead of
            // holding its last frame.
            graph += fmt::format(
                ";{},fps={}[s{}];[v{}][s{}]overlay={}:{}:eof_action=pass:format=yuv420[v{}]",
                scaled, COMPOSE_FPS, laid, laid - 1, laid, p.at.x, p.at.y, laid);
        }
        ++laid;
    }
    args.insert(args.end(), {"-filter_complex", graph, "-map", fmt::format("[v{}]", laid - 1)});
    // The ? lets a recording without a sound stream pass instead of failing the whole command.
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].with_audio) args.insert(args.end(), {"-map", fmt::format("{}:a?", i)});
    // The fastest preset: composing at two streams' resolution must keep up with real time.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-b:a", "160k", "-t", seconds_text(duration),
                             "-f", "mp4", output.string()});
    return args;
}

std::optional<std::chrono::milliseconds> progress_position(const std::string& line) {
    static const std::string key = "out_time_us=";
    if (!line.starts_with(key)) return std::nullopt;
    // 1500000 gives 1500 ms; a value that is not a whole number, such as N/A, gives nothing.
    const std::optional<long long> micros = parse_integer<long long>(line.substr(key.size()));
    if (!micros || *micros < 0) return std::nullopt;
    return std::chrono::milliseconds(*micros / 1000);
}

std::string elapsed_text(std::chrono::seconds elapsed) {
    // 65 gives 1:05 and 3725 gives 1:02:05; a negative time shows as 0:00.
    const long long s = std::max<long long>(0, elapsed.count());
    if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace vexmir
