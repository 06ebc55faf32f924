// compose_speed: two recordings as scrcpy makes them of an AYN Thor (H.264 at each display's
// resolution, 60 fps, the top one with Opus sound), composed with the program's own command line.

#include <sys/resource.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "bench.h"
#include "recording/recording_plan.h"
#include "temp_dir.h"

namespace vexmir::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int RECORDED_SECONDS = 20;

bool run_ffmpeg(const std::vector<std::string>& command) {
    QProcess process;
    QStringList args;
    for (size_t i = 1; i < command.size(); ++i) args << QString::fromStdString(command[i]);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(command.front()), args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "bench: ffmpeg failed: %s\n",
                     process.readAllStandardError().toStdString().c_str());
        return false;
    }
    return true;
}

// A moving test picture of that size, as scrcpy's recorder writes it.
bool make_recording(const std::string& ffmpeg, const std::string& file, int w, int h, bool sound) {
    std::vector<std::string> command = {ffmpeg,
                                        "-v",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=s=" + std::to_string(w) + "x" +
                                            std::to_string(h) +
                                            ":r=60:d=" + std::to_string(RECORDED_SECONDS)};
    if (sound)
        command.insert(
            command.end(),
            {"-f", "lavfi", "-i", "sine=sample_rate=48000:d=" + std::to_string(RECORDED_SECONDS),
             "-c:a", "libopus"});
    command.insert(command.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", file});
    return run_ffmpeg(command);
}

// User and system time of the children this process has waited for.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

ComposeSpeed compose_speed() {
    const std::string ffmpeg = QStandardPaths::findExecutable("ffmpeg").toStdString();
    if (ffmpeg.empty()) return {};
    test::TempDir dir;
    const std::string top = (dir.path() / "top.mkv").string();
    const std::string bottom = (dir.path() / "bottom.mkv").string();
    if (!make_recording(ffmpeg, top, 1920, 1080, true) ||
        !make_recording(ffmpeg, bottom, 1240, 1080, false))
        return {};
    // The bottom display centred under the top one, at one pixel scale; its recording started
    // 0.3 s after the top one's.
    const ComposeLayout layout =
        compose_layout({{0, 0}, {340, 1080}}, {1920, 1080}, {1240, 1080}, 1.0, true, true);
    const std::chrono::milliseconds offset(300);
    const std::chrono::milliseconds duration = std::chrono::seconds(RECORDED_SECONDS) + offset;
    const auto command = compose_command(ffmpeg, layout.canvas,
                                         {{top, std::chrono::milliseconds(0), *layout.top, true},
                                          {bottom, offset, *layout.bottom, false}},
                                         duration, dir.path() / "composed.mp4");
    const double video = std::chrono::duration<double>(duration).count();
    const double cpu_before = children_cpu_seconds();
    const auto start = Clock::now();
    if (!run_ffmpeg(command)) return {};
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = children_cpu_seconds() - cpu_before;
    return {video / seconds, video / (cpu / static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)))};
}

}  // namespace vexmir::bench
