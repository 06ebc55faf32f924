// Recording both screens in the installed program with the simulated AYN Thor, whose recordings
// draw the wall clock of each frame's capture and the display id as a block pattern: "Record" on
// the panel, five seconds, "Stop Recording", and the composed MP4 has the docked layout's size with
// both halves showing the same moment; "Cancel" while composing leaves no MP4; without ffmpeg the
// per-screen recordings stay; a device lost, or a restart of the mirrors, while recording keeps
// what was recorded.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "gui_suite.h"
#include "launcher.h"
#include "panel/control_panel.h"
#include "program_run.h"
#include "stateless.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::XId;
namespace fs = std::filesystem;

namespace {

// Where "Record" (and "Stop Recording") and the composing row's "Cancel" are in the panel's
// client area, measured on a panel built in this process on the same server.
struct RecordingButtons {
    QPoint record;
    QPoint cancel;
    QPoint restart;
};

RecordingButtons measure_buttons() {
    test::MeasuringFolder folder;
    Launcher launcher(std::make_unique<StatelessDockManager>());
    ControlPanel panel(launcher);
    const RecordingRow& row = panel.recording_row();
    // As while composing.
    row.progress()->show();
    row.cancel_button()->show();
    QCoreApplication::processEvents();
    auto centre = [&](QWidget* w) { return w->mapTo(panel.window(), w->rect().center()); };
    return {centre(row.record_button()), centre(row.cancel_button()),
            centre(panel.widgets().restart_button)};
}

// The docked AYN Thor at the default scale 0.6: the top window 1152x648 at 0,0 and the bottom
// one 651x567 at 250,648, laid out at the top display's 1920 pixels (5/3), in even pixels.
constexpr int VIDEO_W = 1920, VIDEO_H = 2026;
struct Rect {
    int x, y, w, h;
};
constexpr Rect TOP_HALF{0, 0, 1920, 1080};
constexpr Rect BOTTOM_HALF{416, 1080, 1086, 946};
// The composed frames are read back at a quarter of their size.
constexpr int SHRINK = 4;

// What the simulator draws on a recorded frame: 48 bits of the wall clock in milliseconds, then
// 8 bits of the display id, in 14 columns of cells a 16th of the width wide and an 8th of the
// height tall, one cell in from the top-left corner.
struct Stamp {
    uint64_t millis = 0;
    int display = 0;
};

Stamp read_stamp(const std::vector<unsigned char>& frame, int width, Rect r) {
    Stamp stamp;
    for (int bit = 0; bit < 56; ++bit) {
        const int column = bit % 14 + 1, row = bit / 14 + 1;
        const int x = static_cast<int>((r.x + (column + 0.5) * r.w / 16.0) / SHRINK);
        const int y = static_cast<int>((r.y + (row + 0.5) * r.h / 8.0) / SHRINK);
        const bool set = frame[static_cast<size_t>(y) * width + x] > 128;
        if (bit < 48)
            stamp.millis = stamp.millis * 2 + set;
        else
            stamp.display = stamp.display * 2 + set;
    }
    return stamp;
}

std::string ffmpeg_program() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toStdString();
}

// Width and height of a video's first stream.
std::pair<int, int> video_size(const fs::path& file) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                 "-of", "csv=p=0:s=x", QString::fromStdString(file.string())});
    probe.waitForFinished(20000);
    const QStringList sides = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split('x');
    if (sides.size() != 2) return {0, 0};
    return {sides[0].toInt(), sides[1].toInt()};
}

// Every frame of the composed video, shrunk, in grey.
std::vector<std::vector<unsigned char>> composed_frames(const fs::path& video,
                                                        const fs::path& work) {
    const fs::path raw = work / "frames.gray";
    QProcess ffmpeg;
    ffmpeg.start(QString::fromStdString(ffmpeg_program()),
                 {"-v", "error", "-y", "-i", QString::fromStdString(video.string()), "-vf",
                  QStringLiteral("scale=%1:%2").arg(VIDEO_W / SHRINK).arg(VIDEO_H / SHRINK), "-f",
                  "rawvideo", "-pix_fmt", "gray", QString::fromStdString(raw.string())});
    ffmpeg.waitForFinished(120000);
    std::ifstream in(raw, std::ios::binary);
    const size_t size = static_cast<size_t>(VIDEO_W / SHRINK) * (VIDEO_H / SHRINK);
    std::vector<std::vector<unsigned char>> frames;
    for (std::vector<unsigned char> frame(size);
         in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(size));)
        frames.push_back(frame);
    return frames;
}

// The files in the program's recordings/ folder, by name.
std::vector<std::string> recordings(const test::ProgramRun& run) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(run.folder() / "recordings", error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> recording_ending(const test::ProgramRun& run, const std::string& tail) {
    for (const std::string& name : recordings(run))
        if (name.ends_with(tail)) return name;
    return std::nullopt;
}

class RecordingProgramTest : public test::GuiSuite {
  protected:
    void SetUp() override { buttons_ = measure_buttons(); }

    // Starts the program on the simulated Thor and waits for both windows docked and the panel.
    void start(test::ProgramRun& run, const QStringList& arguments = {}) {
        run.device.use_thor("THOR0001");
        run.start(arguments);
        ASSERT_TRUE(test::wait_until(
            [&] { return test::mirrors_docked(*x_) && x_->client_named("Vexmir Control Panel"); },
            30s))
            << run.output();
        panel_ = x_->client_named("Vexmir Control Panel");
    }

    void click(QPoint inside_panel) {
        auto client = x_->info(panel_);
        ASSERT_TRUE(client);
        test::click_at(QPoint(client->root_x, client->root_y) + inside_panel);
    }

    // Both per-screen recordings exist and are not empty.
    static void expect_per_screen_files(const test::ProgramRun& run) {
        for (const char* tail : {"_top.mkv", "_bottom.mkv"}) {
            const std::optional<std::string> name = recording_ending(run, tail);
            ASSERT_TRUE(name) << tail;
            EXPECT_GT(fs::file_size(run.folder() / "recordings" / *name), 1000u) << *name;
            EXPECT_TRUE(
                std::regex_match(*name, std::regex(R"(vexmir_\d{8}_\d{6}_(top|bottom)\.mkv)")))
                << *name;
        }
    }

    RecordingButtons buttons_;
    XId panel_ = 0;
};

}  // namespace

TEST_F(RecordingProgramTest, RecordsFiveSecondsAndComposesBothScreensAtTheSameMoment) {
    test::ProgramRun run("{\"discord_audio_routing\": false, \"global_scale\": 0.6}");
    // The bottom recording's first frame comes 0.7 s after the top one's: composed by the files'
    // starts, the halves would be 0.7 s apart.
    run.device.set_switch("scrcpy-record-4", "hang 0.7");
    start(run);

    click(buttons_.record);
    ASSERT_TRUE(
        test::wait_until([&] { return recording_ending(run, "_bottom.mkv").has_value(); }, 10s))
        << run.daily_log();
    std::this_thread::sleep_for(5s + 700ms);
    click(buttons_.record);  // now "Stop Recording"
    std::optional<std::string> video;
    ASSERT_TRUE(
        test::wait_until([&] { return (video = recording_ending(run, ".mp4")).has_value(); }, 60s))
        << run.daily_log();
    const fs::path composed = run.folder() / "recordings" / *video;
    EXPECT_TRUE(std::regex_match(*video, std::regex(R"(vexmir_\d{8}_\d{6}\.mp4)"))) << *video;
    EXPECT_FALSE(recording_ending(run, ".part"));
    expect_per_screen_files(run);
    EXPECT_EQ(video_size(composed), std::make_pair(VIDEO_W, VIDEO_H));

    // Every frame that shows both screens shows them at one moment, within a frame at 60 fps.
    test::TempDir work;
    const auto frames = composed_frames(composed, work.path());
    int both = 0;
    long long worst = 0;
    for (const auto& frame : frames) {
        const Stamp top = read_stamp(frame, VIDEO_W / SHRINK, TOP_HALF);
        const Stamp bottom = read_stamp(frame, VIDEO_W / SHRINK, BOTTOM_HALF);
        // Black before a screen's first frame and after its last reads as clock 0.
        if (top.millis == 0 || bottom.millis == 0) continue;
        ++both;
        EXPECT_EQ(top.display, 0);
        EXPECT_EQ(bottom.display, 4);
        worst = std::max(worst, std::llabs(static_cast<long long>(top.millis - bottom.millis)));
    }
    EXPECT_GE(both, 60 * 45 / 10) << frames.size() << " frames";
    EXPECT_LE(worst, 17);

    EXPECT_EQ(run.interrupt_and_wait(), 0);
    const std::string log = run.daily_log();
    EXPECT_NE(log.find("Recording saved: " + composed.string()), std::string::npos) << log;
    EXPECT_EQ(log.find(" - ERROR - "), std::string::npos) << log;
}

TEST_F(RecordingProgramTest, CancelWhileComposingLeavesNoVideo) {
    test::ProgramRun run("{\"discord_audio_routing\": false, \"global_scale\": 0.6}");
    start(run, {"--record"});
    ASSERT_TRUE(
        test::wait_until([&] { return recording_ending(run, "_top.mkv").has_value(); }, 10s));
    // Long enough that composing takes seconds.
    std::this_thread::sleep_for(12s);
    click(buttons_.record);
    ASSERT_TRUE(
        test::wait_until([&] { return recording_ending(run, ".mp4.part").has_value(); }, 20s))
        << run.daily_log();
    click(buttons_.cancel);
    ASSERT_TRUE(test::wait_until([&] { return !recording_ending(run, ".part"); }, 10s));
    // Nothing composed appears later either.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(recording_ending(run, ".mp4"));
    expect_per_screen_files(run);
    EXPECT_EQ(run.interrupt_and_wait(), 0);
    EXPECT_NE(run.daily_log().find("Composing cancelled; the per-screen recordings are kept in"),
              std::string::npos);
}

TEST_F(RecordingProgramTest, WithoutFfmpegThePerScreenRecordingsStay) {
    // The simulator keeps its own ffmpeg; the program's search path has none.
    const QByteArray path = qgetenv("PATH");
    qputenv("VEXMIR_SIM_FFMPEG", QByteArray::fromStdString(ffmpeg_program()));
    qputenv("PATH", "/nonexistent");
    test::ProgramRun run("{\"discord_audio_routing\": false, \"global_scale\": 0.6}");
    start(run, {"--record"});
    qputenv("PATH", path);
    ASSERT_TRUE(
        test::wait_until([&] { return recording_ending(run, "_top.mkv").has_value(); }, 10s));
    std::this_thread::sleep_for(3s);
    // The end of the program finishes the recordings.
    EXPECT_EQ(run.interrupt_and_wait(), 0);
    qunsetenv("VEXMIR_SIM_FFMPEG");
    expect_per_screen_files(run);
    EXPECT_FALSE(recording_ending(run, ".mp4"));
    EXPECT_NE(run.daily_log().find("install ffmpeg (Debian: sudo apt install ffmpeg)"),
              std::string::npos)
        << run.daily_log();
}

TEST_F(RecordingProgramTest, ADeviceLostWhileRecordingKeepsWhatWasRecorded) {
    test::ProgramRun run("{\"discord_audio_routing\": false, \"global_scale\": 0.6}");
    run.device.set_switch("scrcpy-record", "disconnect-after 3");
    start(run, {"--record"});
    std::optional<std::string> video;
    ASSERT_TRUE(
        test::wait_until([&] { return (video = recording_ending(run, ".mp4")).has_value(); }, 40s))
        << run.daily_log();
    expect_per_screen_files(run);
    EXPECT_EQ(video_size(run.folder() / "recordings" / *video), std::make_pair(VIDEO_W, VIDEO_H));
    const std::string log = run.daily_log();
    EXPECT_NE(log.find("Device disconnected: the recording stopped. Recording saved: "),
              std::string::npos)
        << log;
    EXPECT_EQ(run.interrupt_and_wait(), 0);
}

TEST_F(RecordingProgramTest, RestartingTheMirrorsEndsTheRecordingAndComposesIt) {
    test::ProgramRun run("{\"discord_audio_routing\": false, \"global_scale\": 0.6}");
    start(run, {"--record"});
    ASSERT_TRUE(
        test::wait_until([&] { return recording_ending(run, "_top.mkv").has_value(); }, 10s));
    std::this_thread::sleep_for(3s);
    click(buttons_.restart);
    std::optional<std::string> video;
    ASSERT_TRUE(
        test::wait_until([&] { return (video = recording_ending(run, ".mp4")).has_value(); }, 40s))
        << run.daily_log();
    expect_per_screen_files(run);
    EXPECT_NE(
        run.daily_log().find("The mirrors restarted: the recording stopped. Recording saved: "),
        std::string::npos);
    // The mirrors come back, and nothing records beside them any more.
    EXPECT_TRUE(test::wait_until([&] { return test::mirrors_docked(*x_); }, 20s));
    EXPECT_EQ(recordings(run).size(), 3u);
    EXPECT_EQ(run.interrupt_and_wait(), 0);
}
