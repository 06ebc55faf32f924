// Where each screen goes in the composed video, how ffmpeg's progress is read and what the
// recording-only scrcpy is asked for.

#include <gtest/gtest.h>

#include <algorithm>

#include "recording/recording_plan.h"

using namespace vexmir;
using namespace std::chrono_literals;

namespace {

// One row of the layout table: arguments for compose_layout, then the result wanted from it. An
// empty top or bottom means that screen must be absent from the result, not merely have no size.
struct LayoutCase {
    const char* name;
    Layout layout;
    Size top_window;
    Size bottom_window;
    double device_scale;
    bool show_top;
    bool show_bottom;
    Size canvas;
    std::optional<ScreenArea> top;
    std::optional<ScreenArea> bottom;
};

// Two absent areas count as equal and an absent one never equals a present one. That check comes
// first because reading through an empty optional is undefined.
bool same(const std::optional<ScreenArea>& a, const std::optional<ScreenArea>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->at == b->at && a->size == b->size;
}

}  // namespace

TEST(ComposeLayout, TheDockedLayoutAtTheDevicesResolution) {
    constexpr double THOR = 1920.0 / 1152;  // the top display over its window at scale 0.6
    // In the first row the bottom window at x 250 lands at 416.67 and must come out as 416, while
    // its 651x567 size scales to 1085x945 and must grow to 1086x946. The canvas height is then
    // 1080 + 946 = 2026.
    const LayoutCase cases[] = {
        // The AYN Thor docked at scale 0.6 (5/3), odd results made even.
        {"thor",
         {{0, 0}, {250, 648}},
         {1152, 648},
         {651, 567},
         THOR,
         true,
         true,
         {1920, 2026},
         ScreenArea{{0, 0}, {1920, 1080}},
         ScreenArea{{416, 1080}, {1086, 946}}},
        // TOP and BOTTOM: one screen, at the canvas's corner, at its own display's resolution.
        {"top only",
         {{0, 0}, {250, 648}},
         {1152, 648},
         {651, 567},
         THOR,
         true,
         false,
         {1920, 1080},
         ScreenArea{{0, 0}, {1920, 1080}},
         std::nullopt},
        {"bottom only",
         {{0, 0}, {250, 648}},
         {1152, 648},
         {651, 567},
         1240.0 / 651,
         false,
         true,
         {1240, 1080},
         std::nullopt,
         ScreenArea{{0, 0}, {1240, 1080}}},
        // Side by side with the bottom screen left of and above the top one: the bounding box.
        {"bottom left",
         {{400, 100}, {0, 0}},
         {400, 300},
         {300, 200},
         2.0,
         true,
         true,
         {1600, 800},
         ScreenArea{{800, 200}, {800, 600}},
         ScreenArea{{0, 0}, {600, 400}}},
        // A display twice its window: positions and sizes double.
        {"scale 2",
         {{10, 0}, {0, 300}},
         {400, 300},
         {420, 300},
         2.0,
         true,
         true,
         {840, 1200},
         ScreenArea{{20, 0}, {800, 600}},
         ScreenArea{{0, 600}, {840, 600}}},
    };
    for (const LayoutCase& c : cases) {
        const ComposeLayout got = compose_layout(c.layout, c.top_window, c.bottom_window,
                                                 c.device_scale, c.show_top, c.show_bottom);
        EXPECT_EQ(got.canvas, c.canvas) << c.name;
        EXPECT_TRUE(same(got.top, c.top)) << c.name;
        EXPECT_TRUE(same(got.bottom, c.bottom)) << c.name;
        // Beyond the exact numbers, any area present must have even sides and end inside the
        // canvas, so a new row with a mistyped expectation still meets these rules.
        for (const auto* area : {&got.top, &got.bottom})
            if (*area) {
                EXPECT_EQ((*area)->size.w % 2, 0) << c.name;
                EXPECT_EQ((*area)->size.h % 2, 0) << c.name;
                EXPECT_LE((*area)->at.x + (*area)->size.w, got.canvas.w) << c.name;
                EXPECT_LE((*area)->at.y + (*area)->size.h, got.canvas.h) << c.name;
            }
    }
}

// The windows and their positions are still passed in, so the canvas must follow what is shown and
// not the box around both windows.
TEST(ComposeLayout, NoScreenShownGivesNothingToCompose) {
    const ComposeLayout got =
        compose_layout({{0, 0}, {0, 648}}, {1152, 648}, {651, 567}, 1.0, false, false);
    EXPECT_FALSE(got.top || got.bottom);
    EXPECT_EQ(got.canvas, (Size{0, 0}));
}

// The value is in microseconds, so 1500000 reads as 1500 ms. Zero is a real position and has to
// differ from the empty result given for other lines.
TEST(ComposeProgress, ReadsOutTimeLinesOnly) {
    EXPECT_EQ(progress_position("out_time_us=1500000"), 1500ms);
    EXPECT_EQ(progress_position("out_time_us=0"), 0ms);
    // A negative time is refused rather than clamped to zero, and the key must match exactly:
    // out_time_ms is ignored even with a usable number.
    for (const char* other : {"out_time_us=N/A", "out_time_us=-5", "out_time_ms=1500000",
                              "frame=90", "progress=end", ""})
        EXPECT_FALSE(progress_position(other)) << other;
}

// 3723 s is 3600 + 2 * 60 + 3. Minutes get a leading zero once hours stand before them, but not in
// 1:05.
TEST(ElapsedText, MinutesAndHours) {
    EXPECT_EQ(elapsed_text(0s), "0:00");
    EXPECT_EQ(elapsed_text(65s), "1:05");
    EXPECT_EQ(elapsed_text(3723s), "1:02:03");
}

TEST(RecordCommand, RecordsWithoutWindowOrPlaybackAndOnlyTheTopKeepsSound) {
    RecordCommandInput input{"scrcpy", "THOR0001", "4", 60, false, "/videos/b.mkv"};
    // Matches whole arguments, so the serial and the display id must be elements of their own and
    // the record path must be joined to its option.
    const auto has = [](const std::vector<std::string>& args, const std::string& arg) {
        return std::find(args.begin(), args.end(), arg) != args.end();
    };
    // The bottom command has to be built before with_audio is switched on, since both commands
    // come from the same input object.
    const auto bottom = scrcpy_record_command(input);
    input.with_audio = true;
    const auto top = scrcpy_record_command(input);
    for (const auto* args : {&top, &bottom}) {
        EXPECT_EQ(args->front(), "scrcpy");
        for (const char* arg : {"--no-window", "--no-playback", "--record=/videos/b.mkv",
                                "--record-format=mkv", "THOR0001", "4"})
            EXPECT_TRUE(has(*args, arg)) << arg;
    }
    EXPECT_TRUE(has(bottom, "--no-audio"));
    EXPECT_FALSE(has(top, "--no-audio"));
}

TEST(RecordingFiles, NamedByTheStartBesideEachOther) {
    const RecordingFiles files = recording_files("/videos", "20260101_120000");
    EXPECT_EQ(files.top, "/videos/vexmir_20260101_120000_top.mkv");
    EXPECT_EQ(files.bottom, "/videos/vexmir_20260101_120000_bottom.mkv");
    EXPECT_EQ(files.composed, "/videos/vexmir_20260101_120000.mp4");
    // The name of the partial file is left open. It must differ from the finished video's name and
    // lie in the same folder.
    EXPECT_NE(files.partial, files.composed);
    EXPECT_EQ(files.partial.parent_path(), files.composed.parent_path());
}
