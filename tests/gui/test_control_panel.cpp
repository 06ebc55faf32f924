// The control panel on the offscreen platform, built on a real launcher in a working folder with
// the simulated adb and scrcpy: slider rows and number boxes, the restart notice, the dock
// button, the status line, settings writes while a slider is dragged, and the presets section
// with its file.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "dialog_driver.h"
#include "files/file_transfer_dialog.h"
#include "files/file_transfer_prompts.h"
#include "launcher.h"
#include "log_capture.h"
#include "panel/control_panel.h"
#include "simulated_install.h"
#include "stateless.h"
#include "temp_dir.h"
#include "ui_constants.h"
#include "x_session.h"  // wait_until

using namespace vexmir;
namespace fs = std::filesystem;

namespace {

// Ids the fake window system hands out. They differ from each other and from the container's 100,
// so a recorded placement or undock tells which window it was about.
constexpr WindowId TOP = 11, BOTTOM = 12;

// A window system with two mirror windows ready to be docked, that remembers every placement it
// is asked for. Its events arrive through a pipe, as an X connection's do.
class RecordingDock : public StatelessDockManager {
  public:
    // Both ends are non-blocking because process_events() reads until nothing is left; on a
    // blocking pipe that last read would hang the test.
    RecordingDock() {
        if (::pipe2(events_, O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    }
    ~RecordingDock() override {
        ::close(events_[0]);
        ::close(events_[1]);
    }
    WindowId create_container(int, int, int, int) override { return 100; }
    // A title without "Top" is answered with BOTTOM, so a search here succeeds at once and needs
    // no real mirror window.
    WindowId find_window(const std::string& title) override {
        return title.find("Top") != std::string::npos ? TOP : BOTTOM;
    }
    // Docked at once; the next events say so.
    bool dock_window(WindowId id, WindowId) override {
        // No byte goes into the pipe for this. The id waits in just_docked_, and events_queued()
        // reports it until process_events() collects it.
        just_docked_.push_back(id);
        return true;
    }
    // One call adds one Placement holding both windows, so placements.size() counts moves and not
    // windows. When a call names a single window, the other half keeps the values of a fresh
    // Placement.
    PlacementResult place_windows(WindowId, const std::vector<WindowPlacement>& p) override {
        Placement placed;
        for (const WindowPlacement& w : p)
            (w.window == TOP ? placed.top : placed.bottom) = {w.x, w.y},
                                            (w.window == TOP ? placed.top_size
                                                             : placed.bottom_size) = {w.w, w.h};
        placements.push_back(placed);
        return {};
    }
    bool undock_window(WindowId id) override {
        undocked.push_back(id);
        return true;
    }
    void set_keep_above(WindowId container, bool above) override {
        kept_above.push_back({container, above});
    }
    int event_descriptor() override { return events_[0]; }
    // Covers just the docked ids. A close request shows up as a readable event_descriptor()
    // instead, so the two kinds of event reach the event loop by different ways.
    bool events_queued() override { return !just_docked_.empty(); }
    DockEvents process_events() override {
        DockEvents events;
        // The exchange hands the ids over once and empties the list, which turns events_queued()
        // false again; otherwise the same docking would be reported at the next call.
        events.docked = std::exchange(just_docked_, {});
        // Drains the pipe to the end, so several waiting 'c' bytes become one close request and
        // the descriptor does not stay readable.
        for (char byte = 0; ::read(events_[0], &byte, 1) == 1;)
            events.close_requested = events.close_requested || byte == 'c';
        return events;
    }
    // The user closes the container through the window manager.
    void request_close() { [[maybe_unused]] auto n = ::write(events_[1], "c", 1); }

    std::vector<Placement> placements;
    std::vector<WindowId> undocked;
    std::vector<std::pair<WindowId, bool>> kept_above;

  private:
    // Index 0 is the read end watched through event_descriptor(), index 1 the write end used by
    // request_close().
    int events_[2] = {-1, -1};
    std::vector<WindowId> just_docked_;
};

// Fixture around a real Launcher whose window system is a RecordingDock. A test calls open()
// first, then acts on the panel's widgets and compares the launcher's values, the settings and
// preset files, the log and the recorded placements. Files that have to be there at the start are
// written before open().
class ControlPanelTest : public ::testing::Test {
  protected:
    // Resources resolve against the folder of the first lookup: the test main's asset copy.
    static void SetUpTestSuite() {
        // The results are dropped on purpose, since the first lookup itself is what counts. This
        // runs before a fixture object exists, and so before its install folder does.
        icon_path();
        font_path();
        icons_dir();
    }

    void SetUp() override { fs::create_directories(install.path() / "config"); }

    void TearDown() override {
        // The launcher owns the panel, so the pointer is cleared before the launcher is destroyed.
        // Both happen while the install folder and the log capture still live.
        panel = nullptr;
        launcher.reset();
    }

    // The launcher and its panel; with windows, the mirror windows docked, so that placements
    // reach the dock manager.
    void open(const std::string& settings = "", bool windows = true) {
        // The file has to be on disk before the Launcher is built, because tests expect its values
        // as soon as open() returns. An empty text writes no file, which leaves the launcher on
        // its defaults.
        if (!settings.empty())
            test::write_file(install.path() / "config" / "config.json", settings);
        auto recording = std::make_unique<RecordingDock>();
        // The raw pointer is taken before the move, which leaves the unique_ptr empty. From then
        // on the dock manager belongs to the launcher, and dock is valid only as long as the
        // launcher lives.
        dock = recording.get();
        launcher = std::make_unique<Launcher>(std::move(recording));
        panel = &launcher->open_control_panel();
        if (windows) dock_windows();
    }
    // The windows of a start appear and are docked.
    void dock_windows() {
        DockingController& docking = launcher->docking();
        // Goes through the start's own steps: a container, the announcement that windows are
        // expected, then event loop passes until they are docked. Waiting for a first placement
        // too means that tests begin with dock->placements filled. A failed ASSERT leaves this
        // helper but not the calling test.
        docking.create_container();
        docking.expect_windows(true, true, true);
        ASSERT_TRUE(test::wait_until([&] {
            QCoreApplication::processEvents();
            return docking.all_docked() && !dock->placements.empty();
        }));
    }

    // Lets a few passes of the update loop run.
    static void pump(int ms = 80) { QTest::qWait(ms); }

    SliderRow& row(PanelSlider which) { return panel->slider_row(which); }

    // Types into a number box as a user does and commits with Return.
    void type_into(QLineEdit* box, const QString& text) {
        // With the old text selected, the first key replaces it, so the typed text does not get
        // appended to the number already shown.
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    // The status line once the event loop has shown what was said so far.
    QString status() {
        QCoreApplication::processEvents();
        return panel->widgets().status_label->text();
    }
    std::string settings_text() {
        return test::read_file(install.path() / "config" / "config.json");
    }
    std::string presets_text() {
        return test::read_file(install.path() / "config" / "layout.json");
    }
    std::vector<std::string> listed_presets() const { return panel->preset_list().names(); }
    // Clicks a row's button where the list paints it.
    void click_preset(int row, PresetList::Action action) {
        // The list paints its buttons instead of holding button widgets, so the click is aimed by
        // rectangle. That rectangle is in viewport coordinates, hence the click on the viewport
        // and not on the view. An empty rectangle fails here, before a click could land elsewhere.
        const PresetList& list = panel->preset_list();
        const QRect button = list.button_rect(row, action);
        ASSERT_FALSE(button.isEmpty()) << "row " << row;
        QTest::mouseClick(list.view()->viewport(), Qt::LeftButton, {}, button.center());
    }
    bool empty_label_shown() const {
        // isVisibleTo() asks whether the label would show if the window did, so the answer does
        // not depend on the window itself being on screen.
        return panel->preset_list().empty_label()->isVisibleTo(panel->window());
    }
    // Clicks a row's Delete and answers the confirmation with Delete.
    void delete_preset(size_t index) {
        // The driver has to exist before the click. The click opens a modal confirmation that
        // waits in its own event loop, and there the driver's timer finds the dialog and presses
        // Delete. By the time click_preset() returns, the question has been answered.
        test::ModalDriver driver;
        driver.on_modal<ConfirmDialog>([](ConfirmDialog* d) {
            for (auto* b : d->findChildren<QPushButton*>())
                if (b->text() == "Delete") test::click(b);
        });
        click_preset(index, PresetList::Action::Delete);
    }

    // Members are destroyed in reverse order, so the folder and the log capture outlive the
    // launcher, which may still write to them while it shuts down.
    test::SimulatedInstall install;
    test::LogCapture logs;
    RecordingDock* dock = nullptr;
    std::unique_ptr<Launcher> launcher;
    ControlPanel* panel = nullptr;  // owned by the launcher
};

}  // namespace

TEST(ControlPanelPlacement, RightThirdOfTheScreenKeptOnIt) {
    struct Case {
        int w, h, x, y;
    };
    // The expected x values follow from a panel 460 wide. On 1920 the right third starts at 1280
    // and is 640 wide, which leaves 180 to share: 1280 + 90 = 1370. On 1366 the third is narrower
    // than the panel, so x is held at 1366 - 460 - 20 = 886.
    for (const Case& c : {Case{1920, 1080, 1370, 45}, Case{2560, 1440, 1902, 148},
                          Case{1366, 768, 886, 20}, Case{1920, 1200, 1370, 80}}) {
        EXPECT_EQ(control_panel_position(c.w, c.h), (Point{c.x, c.y})) << c.w << "x" << c.h;
    }
    // Short screens (1280x800, or 1920x1080 at 150 % less a task bar) get a shorter panel that
    // still fits with its title bar and margins, below its usual minimum if need be.
    for (const auto& [screen_height, height] :
         {std::pair{1080, 920}, {770, 700}, {690, 620}, {672, 602}, {400, 330}}) {
        // The four shorter screens expect their height less 70, such as 770 giving 700 and 400
        // giving 330. For 1080 that would be 1010, but the panel stops at 920.
        EXPECT_EQ(control_panel_height(screen_height), height) << screen_height;
        // Position and height come from separate functions, so this checks that they agree: top
        // edge, title bar allowance and height together must stay above the bottom margin.
        const int top = control_panel_position(1280, screen_height).y;
        EXPECT_LE(top + PANEL_TITLE_BAR_ALLOWANCE + height, screen_height - PANEL_SCREEN_MARGIN)
            << screen_height;
    }
    // A nickname wins over the profile's name and is shown without its outer blanks. One made of
    // blanks counts as none, so the footer cannot end up without a name.
    EXPECT_EQ(profile_footer_text("AYN Thor", "  Mine  "), "Active Profile: Mine");
    EXPECT_EQ(profile_footer_text("AYN Thor", ""), "Active Profile: AYN Thor");
    EXPECT_EQ(profile_footer_text("AYN Thor", "   "), "Active Profile: AYN Thor");
}

TEST_F(ControlPanelTest, OpensWithTheLauncherValues) {
    // Only the frame rate is given, so the other values checked below are the defaults used when
    // the settings file does not mention them.
    open(R"({"max_fps": 60})");
    QWidget* window = panel->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Vexmir Control Panel");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->size(), QSize(460, control_panel_height(screen.height())));
    Point at = control_panel_position(screen.width(), screen.height());
    EXPECT_EQ(window->pos(), QPoint(at.x, at.y));

    EXPECT_EQ(row(PanelSlider::Scale).entry()->text(), "0.60");
    EXPECT_EQ(row(PanelSlider::TopX).entry()->text(), "0");
    EXPECT_EQ(row(PanelSlider::BottomX).entry()->text(), "250");
    EXPECT_EQ(row(PanelSlider::BottomY).entry()->text(), "648");
    // A position slider covers -500 to 1500, a span of 2000, spread over SLIDER_STEPS. For 648
    // that is 1148 / 2000, or 57.4 % of the steps.
    EXPECT_EQ(row(PanelSlider::BottomY).slider()->value(),
              std::lround((648.0 + 500) / 2000 * SLIDER_STEPS));
    EXPECT_EQ(panel->widgets().scale_notice->text(), "");
    EXPECT_EQ(panel->fps_text(), "60 FPS");
    EXPECT_EQ(panel->widgets().fps_menu->count(), 4);
    EXPECT_EQ(panel->widgets().dock_button->text(), "Undock");
    EXPECT_EQ(panel->widgets().profile_label->text(), "Active Profile: AYN Thor (Built-In)");
    EXPECT_EQ(panel->widgets().preset_name_edit->text(), "NewPreset");
    EXPECT_TRUE(empty_label_shown());
    EXPECT_EQ(panel->preset_list().empty_label()->text(), "It's so empty in here...");
    EXPECT_TRUE(logs.contains("control_panel - INFO - Initializing Control Panel UI"));
    EXPECT_TRUE(logs.contains("control_panel - INFO - Control UI initialisation finished"));

    // The frame-rate menu saves the cap and says when it applies.
    panel->widgets().fps_menu->setCurrentIndex(2);
    // QComboBox sends activated() for a user's choice but not for setCurrentIndex(), so the test
    // sends it by hand. Without this the panel would show 90 and the launcher would not hear of
    // it.
    emit panel->widgets().fps_menu->activated(2);
    EXPECT_EQ(launcher->fps_cap(), 90);
    EXPECT_EQ(launcher->settings().get("max_fps"), 90);
    EXPECT_EQ(status(), "FPS set to 90 - click Restart to apply");
}

// The window and sound options apply at once and are remembered.
TEST_F(ControlPanelTest, WindowAndSoundOptionsApplyAtOnceAndAreRemembered) {
    open(R"({"discord_audio_routing": false, "game_sound_output": "gone_headset"})");
    const auto& w = panel->widgets();
    EXPECT_FALSE(w.keep_above_check->isChecked());
    w.keep_above_check->click();
    EXPECT_EQ(launcher->settings().get("always_on_top"), true);
    ASSERT_FALSE(dock->kept_above.empty());
    // 100 is the id create_container() gave out: the option acts on the container and not on the
    // mirror windows docked inside it.
    EXPECT_EQ(dock->kept_above.back(), (std::pair<WindowId, bool>{100, true}));
    w.keep_above_check->click();
    EXPECT_EQ(launcher->settings().get("always_on_top"), false);
    EXPECT_EQ(dock->kept_above.back(), (std::pair<WindowId, bool>{100, false}));

    // The skip ends the test here, after the window option has been checked, so a system without
    // pactl still covers that half. The sound widgets are touched only past this point.
    if (!launcher->sound_route_available()) GTEST_SKIP() << "no pactl: no sound options";
    ASSERT_NE(w.voice_chat_check, nullptr);
    EXPECT_FALSE(w.voice_chat_check->isChecked());
    w.voice_chat_check->click();
    EXPECT_TRUE(launcher->session().audio_routing());
    EXPECT_EQ(launcher->settings().get("discord_audio_routing"), true);
    // A remembered output that is not connected is still shown as chosen; "Default output"
    // goes back to the desktop's default.
    ASSERT_TRUE(test::wait_until([&] {
        // The entry for the missing output need not be there as soon as the panel opens, so the
        // events are run until the menu shows it.
        QCoreApplication::processEvents();
        return w.output_menu->currentText() == "gone_headset (not connected)";
    }));
    w.output_menu->setCurrentIndex(0);
    emit w.output_menu->activated(0);
    EXPECT_EQ(launcher->settings().get("game_sound_output"), "");
    EXPECT_EQ(launcher->session().game_output(), "");
}

TEST_F(ControlPanelTest, PositionNumberBoxes) {
    open();
    struct Case {
        const char* typed;
        int value;
    };
    // A fraction is cut towards zero, so -12.9 gives -12 and not -13, and "+.5" gives 0. Outer
    // blanks and exponents are accepted. The result is then held within -500 to 1500, which turns
    // -800 into -500 and 99999 into 1500.
    for (const Case& c : {Case{"12.7", 12}, Case{"-12.9", -12}, Case{" 1e3 ", 1000},
                          Case{"-800", -500}, Case{"99999", 1500}, Case{"+.5", 0}}) {
        type_into(row(PanelSlider::TopX).entry(), c.typed);
        EXPECT_EQ(launcher->current_layout().top.x, c.value) << c.typed;
        EXPECT_EQ(row(PanelSlider::TopX).entry()->text(), QString::number(c.value)) << c.typed;
        EXPECT_EQ(row(PanelSlider::TopX).slider()->value(),
                  std::lround((c.value + 500.0) / 2000 * SLIDER_STEPS))
            << c.typed;
        EXPECT_EQ(launcher->settings().get("tx"), c.value) << c.typed;
        // Every commit places the docked windows again.
        ASSERT_FALSE(dock->placements.empty());
    }

    // Not a number: a message, the previous value back in the box, nothing else changes.
    type_into(row(PanelSlider::TopX).entry(), "-12.9");
    // A text must be a number as a whole: "12abc" is not read as 12, nor "1e" as 1. "inf" is
    // refused as well, since no position could be made from it.
    for (const char* junk : {"12abc", "abc", "1e", "inf", ""}) {
        type_into(row(PanelSlider::TopX).entry(), junk);
        EXPECT_EQ(row(PanelSlider::TopX).entry()->text(), "-12") << junk;
        EXPECT_EQ(launcher->current_layout().top.x, -12) << junk;
        EXPECT_EQ(status(), "Invalid number") << junk;
        EXPECT_EQ(panel->widgets().status_label->styleSheet(),
                  QString("color: %1;").arg(DANGER_COLOUR));
    }
}

TEST_F(ControlPanelTest, ScaleRowAndRestartNotice) {
    open();
    // running_scale() is the scale the mirrors run at, while current_scale() is the one chosen in
    // the panel. The notice shows while the two differ, which is what this test follows.
    EXPECT_EQ(panel->running_scale(), 0.6);
    SliderRow& scale = row(PanelSlider::Scale);
    // Placements still due from the docking are let through before the count is taken; otherwise
    // they would look as if the scale changes below had caused them.
    pump();
    const size_t placements = dock->placements.size();

    // The scale range is 0.30 to 2.50. A typed 3 therefore becomes 2.50 and 0.1 becomes 0.30, and
    // the value stored is the limited one, not the typed one.
    type_into(scale.entry(), "3");
    EXPECT_EQ(scale.entry()->text(), "2.50");
    EXPECT_EQ(launcher->current_scale(), 2.5);
    EXPECT_EQ(launcher->settings().get("global_scale"), 2.5);
    EXPECT_EQ(panel->widgets().scale_notice->text(), "Restart required to apply scale change");
    type_into(scale.entry(), "0.1");
    EXPECT_EQ(scale.entry()->text(), "0.30");
    EXPECT_EQ(launcher->current_scale(), 0.3);

    // The slider: 0.80 shows the notice, back at 0.60 it goes away.
    scale.slider()->setValue(std::lround((0.8 - 0.3) / 2.2 * SLIDER_STEPS));
    EXPECT_EQ(scale.entry()->text(), "0.80");
    // The slider was set to (0.8 - 0.3) / 2.2 of its steps, 2.2 being the span from 0.3 to 2.5.
    // The exact comparison needs the row to turn that step back into 0.8 itself and not into a
    // close neighbour.
    EXPECT_EQ(launcher->current_scale(), 0.8);
    EXPECT_EQ(panel->widgets().scale_notice->text(), "Restart required to apply scale change");
    scale.slider()->setValue(std::lround((0.6 - 0.3) / 2.2 * SLIDER_STEPS));
    EXPECT_EQ(scale.entry()->text(), "0.60");
    EXPECT_EQ(panel->widgets().scale_notice->text(), "");
    // Scale changes leave the windows alone.
    EXPECT_EQ(dock->placements.size(), placements);

    // A restart that finds no device applies nothing: the notice stays.
    scale.slider()->setValue(std::lround((0.8 - 0.3) / 2.2 * SLIDER_STEPS));
    QTest::mouseClick(panel->widgets().restart_button, Qt::LeftButton);
    EXPECT_EQ(status(), "Restarting\u2026");
    ASSERT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return logs.contains("No device found during restart");
    }));
    // The log line can come before the restart is over, so more time passes before the notice is
    // checked; a notice cleared late would be caught as well.
    pump(750);
    EXPECT_EQ(panel->widgets().scale_notice->text(), "Restart required to apply scale change");
    EXPECT_EQ(panel->running_scale(), 0.6);

    // With a device the restart takes 0.80 (the mirrors themselves cannot open windows here).
    install.device.use_thor("THOR0001");
    QTest::mouseClick(panel->widgets().restart_button, Qt::LeftButton);
    // Both conditions are needed: the set-up line can be logged while the start is still going on,
    // and starting() may be false before the restart has begun.
    ASSERT_TRUE(test::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return logs.contains("Mirror windows set up for profile AYN Thor at scale 0.8") &&
                   !launcher->session().starting();
        },
        std::chrono::seconds(20)))
        << logs.text();
    EXPECT_EQ(launcher->applied_scale(), 0.8);
    // One line for the restart without a device and one for this one, so a click led to a single
    // restart each time.
    EXPECT_EQ(logs.count("Restarting scrcpy instances..."), 2);
    // Applied now, so the notice goes.
    pump();
    // After the restart the running scale equals the chosen 0.8, and that equality is what makes
    // the notice go.
    EXPECT_EQ(panel->running_scale(), 0.8);
    EXPECT_EQ(panel->widgets().scale_notice->text(), "");
}

TEST_F(ControlPanelTest, ADamagedSettingsFileIsSaidOnTheStatusLine) {
    open("{\"global_scale\": ");
    EXPECT_EQ(status(), "Settings file was damaged; kept as config.json.corrupt, defaults used");
    // The damaged text has to be kept byte for byte, so that the user can still recover settings
    // from it by hand.
    EXPECT_EQ(test::read_file(install.path() / "config" / "config.json.corrupt"),
              "{\"global_scale\": ");
}

// Number boxes read and show the user's locale; the files keep the dot.
TEST_F(ControlPanelTest, NumberBoxesFollowTheUsersLocale) {
    // Set before open(), so that the boxes are already filled in German form when the panel is
    // built. The object lives to the end of the test and then puts the previous locale back for
    // the tests that follow.
    const test::DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    open();
    SliderRow& scale = row(PanelSlider::Scale);
    EXPECT_EQ(scale.entry()->text(), "0,60");
    const struct {
        const char* typed;
        double value;
        const char* shown;
    } cases[] = {{"0,75", 0.75, "0,75"}, {"1.25", 1.25, "1,25"}, {" 2,5 ", 2.5, "2,50"}};
    // The comma and the dot are both taken as the decimal mark, but the box shows the comma and
    // two decimals afterwards: "1.25" comes back as "1,25".
    for (const auto& c : cases) {
        type_into(scale.entry(), c.typed);
        EXPECT_EQ(launcher->current_scale(), c.value) << c.typed;
        EXPECT_EQ(scale.entry()->text(), c.shown) << c.typed;
    }
    // Settings are written with a delay, so two save intervals pass before the file is read.
    pump(static_cast<int>(2 * SETTINGS_SAVE_INTERVAL.count()));
    EXPECT_NE(settings_text().find("\"global_scale\": 2.5"), std::string::npos);
    // Grouped digits are refused and not guessed at, because a dot may already stand for the
    // decimal mark here. A second comma or a blank inside the number is refused too, and the last
    // good value, 2.5, stays.
    for (const char* junk : {"1.000,5", "0,7,5", "1 000"}) {
        type_into(scale.entry(), junk);
        EXPECT_EQ(launcher->current_scale(), 2.5) << junk;
        EXPECT_EQ(status(), "Invalid number") << junk;
    }
    type_into(row(PanelSlider::TopX).entry(), "-12,9");
    EXPECT_EQ(launcher->current_layout().top.x, -12);
}

TEST_F(ControlPanelTest, ResetToDefaultPosition) {
    open();
    type_into(row(PanelSlider::BottomX).entry(), "-300");
    type_into(row(PanelSlider::TopY).entry(), "40");
    // Forgets the placements made by the two edits, so that the count below shows the reset moving
    // the windows once for both changed values together.
    dock->placements.clear();
    QTest::mouseClick(panel->widgets().reset_button, Qt::LeftButton);
    EXPECT_EQ(launcher->current_layout(), (Layout{{0, 0}, {250, 648}}));
    EXPECT_EQ(row(PanelSlider::BottomX).entry()->text(), "250");
    EXPECT_EQ(row(PanelSlider::TopY).entry()->text(), "0");
    EXPECT_EQ(launcher->settings().get("bx"), 250);
    ASSERT_EQ(dock->placements.size(), 1u);
    // In the default layout the bottom window lies directly under the top one: its y of 648 is the
    // top window's height. Its x of 250 centres it, as (1152 - 651) / 2 is 250.5.
    EXPECT_EQ(dock->placements[0], (Placement{{0, 0}, {250, 648}, {1152, 648}, {651, 567}}));
    EXPECT_EQ(status(), "Position reset to default");
}

TEST_F(ControlPanelTest, DraggingMovesAtOnceButWritesTheSettingsSparingly) {
    open();
    QSlider* slider = row(PanelSlider::BottomX).slider();
    const std::string write = "Saving config: ";
    dock->placements.clear();
    // Writes are counted through their log line. The number from before the drag is subtracted
    // later, since opening the panel may have written already.
    const int writes_before = logs.count(write);
    const std::chrono::milliseconds interval = SETTINGS_SAVE_INTERVAL;

    // Marks the handle as held, which makes the moves below a drag. The loop runs no events, so
    // the launcher and the windows must follow within setSliderPosition() itself, not at a later
    // pass of the event loop.
    slider->setSliderDown(true);
    auto started = std::chrono::steady_clock::now();
    int last = 0;
    for (int i = 1; i <= 60; ++i) {
        slider->setSliderPosition(slider->value() + 7);
        last = static_cast<int>(row(PanelSlider::BottomX).value());
        // Every movement reaches the launcher and the windows at once.
        ASSERT_EQ(launcher->current_layout().bottom.x, last);
        ASSERT_FALSE(dock->placements.empty());
        ASSERT_EQ(dock->placements.back().bottom.x, last);
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // Exactly one placement for each of the 60 moves: none is merged with the next, and none moves
    // the windows twice.
    EXPECT_EQ(dock->placements.size(), 60u);
    const int writes = logs.count(write) - writes_before;
    EXPECT_GE(writes, 1);
    // Allows one write per interval that passed plus two for the edges. If the moves took three
    // intervals, up to 5 writes are fine, where a write for each move would give 60.
    EXPECT_LE(writes, 2 + elapsed / interval) << elapsed.count() << " ms";

    // The latest position reaches the file soon after, the drag going on or not.
    slider->setSliderPosition(slider->value() - 3);
    last = static_cast<int>(row(PanelSlider::BottomX).value());
    slider->setSliderDown(false);
    // The whole file is compared, so the order of the keys and the indent of four spaces are fixed
    // as well, and no further key may appear.
    const std::string expected =
        "{\n    \"tx\": 0,\n    \"ty\": 0,\n    \"bx\": " + std::to_string(last) +
        ",\n    \"by\": 648,\n    \"global_scale\": 0.6\n}";
    EXPECT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return settings_text() == expected;
    }));
    const int settled = logs.count(write);
    // A write still planned would come within this time, so an unchanged count means that the last
    // position was written once and nothing stayed pending.
    pump(static_cast<int>(2 * interval.count()));
    EXPECT_EQ(logs.count(write), settled) << "nothing is left to write after the drag";
}

TEST_F(ControlPanelTest, FailingSettingsWritesAreSaidWithTheirCauseOnce) {
    open();
    const fs::path config = install.path() / "config";
    test::write_file(config / "layout.json",
                     R"({"Wide": {"tx": 5, "ty": 6, "bx": 7, "by": 8, "global_scale": 0.9}})");
    // layout.json was written behind the panel's back after it had opened, so the cached presets
    // have to be dropped before the list is filled again.
    panel->invalidate_preset_cache();
    panel->refresh_preset_list();
    {
        // The limit ends with this block. The later steps need it gone, because they include a
        // save that has to succeed.
        const test::FileSizeLimit full(1);  // the disk is full
        type_into(row(PanelSlider::Scale).entry(), "1.2");
        // A failed save does not undo the change: the launcher goes on with 1.2 even though the
        // file does not hold it.
        EXPECT_EQ(launcher->current_scale(), 1.2);
        EXPECT_EQ(status(), "Settings not saved: file too large");
        EXPECT_EQ(panel->widgets().status_label->styleSheet(),
                  QString("color: %1;").arg(DANGER_COLOUR));
        EXPECT_TRUE(logs.contains("Failed to save configuration: cannot write"));
        // The same cause is not said again at every change.
        panel->show_status("");
        // The line was emptied just before, so a repeated message could be seen. The wait lasts
        // past the delayed write, which fails with the same cause.
        type_into(row(PanelSlider::TopX).entry(), "3");
        pump(static_cast<int>(2 * SETTINGS_SAVE_INTERVAL.count()));
        EXPECT_EQ(status(), "");

        click_preset(0, PresetList::Action::Load);
        EXPECT_EQ(launcher->current_layout().top.x, 5);
        EXPECT_EQ(launcher->current_scale(), 0.9);
        // A preset load reports its own result, so it mentions the failed save although the
        // general message for this cause has already been shown.
        EXPECT_EQ(status(), "Loaded preset: Wide, but the settings could not be saved");
    }

    // The settings folder turned into a file: another cause, said as the system gives it, and
    // a frame rate that could not be kept is not said to be set.
    fs::rename(config, install.path() / "config.moved");
    // With a plain file where the folder was, opening config/config.json fails because a part of
    // its path is no directory. That differs from the earlier cause, so it has to be reported.
    test::write_file(config, "");
    panel->widgets().fps_menu->setCurrentIndex(2);
    emit panel->widgets().fps_menu->activated(2);
    pump(static_cast<int>(2 * SETTINGS_SAVE_INTERVAL.count()));
    EXPECT_EQ(status(), "Settings not saved: not a directory");

    // Once a save succeeds, a later failure of the same kind is said again.
    fs::remove(config);
    fs::rename(install.path() / "config.moved", config);
    // This save succeeds and so ends the silence about the last cause. Without it the failure
    // below, which has the same cause as the one before, would not be said again.
    type_into(row(PanelSlider::TopX).entry(), "4");
    pump(static_cast<int>(2 * SETTINGS_SAVE_INTERVAL.count()));
    EXPECT_NE(settings_text().find("\"tx\": 4"), std::string::npos);
    fs::rename(config, install.path() / "config.moved");
    test::write_file(config, "");
    type_into(row(PanelSlider::TopX).entry(), "6");
    pump(static_cast<int>(2 * SETTINGS_SAVE_INTERVAL.count()));
    EXPECT_EQ(status(), "Settings not saved: not a directory");
}

TEST_F(ControlPanelTest, DockButtonFollowsTheLauncher) {
    // Opens without docking, so the launcher has no mirror windows yet.
    open("", false);
    // Before both windows are known the toggle only warns.
    QTest::mouseClick(panel->widgets().dock_button, Qt::LeftButton);
    EXPECT_TRUE(logs.contains("Cannot toggle dock: windows not available"));
    // The refused toggle must leave the button as it was; "Dock" here would claim a change that
    // did not happen.
    EXPECT_EQ(panel->widgets().dock_button->text(), "Undock");

    dock_windows();
    QTest::mouseClick(panel->widgets().dock_button, Qt::LeftButton);
    EXPECT_FALSE(launcher->docking().docked());
    EXPECT_EQ(panel->widgets().dock_button->text(), "Dock");
    // Both windows are let go once each, the top one first.
    EXPECT_EQ(dock->undocked, (std::vector<WindowId>{TOP, BOTTOM}));
    // Undocked there is nothing to capture.
    QTest::mouseClick(panel->widgets().screenshot_button, Qt::LeftButton);
    EXPECT_EQ(status(), "Screenshot needs docked windows");
    // The refusal comes before anything is prepared, so not even an empty folder is left behind.
    EXPECT_FALSE(fs::exists(install.path() / "screenshots"));
}

// Closing the container undocks what is docked, also the one window of a single-screen mode
// (where the dock button only warns), and the panel shows the windows as floating.
TEST_F(ControlPanelTest, ClosingTheContainerUndocksTheWindows) {
    // In this mode only the top window is docked, so TOP alone may be undocked later; BOTTOM in
    // that list would mean that a window that was not docked had been let go.
    open(R"({"layout_mode": "TOP"})");
    dock->request_close();
    EXPECT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return panel->widgets().dock_button->text() == "Dock";
    }));
    EXPECT_FALSE(launcher->docking().docked());
    EXPECT_EQ(dock->undocked, std::vector<WindowId>{TOP});
    // A second request while floating changes nothing.
    dock->request_close();
    // There is no change to wait for, so the request gets a fixed time to arrive before the list
    // is checked again.
    pump();
    EXPECT_EQ(dock->undocked, std::vector<WindowId>{TOP});
}

TEST_F(ControlPanelTest, PureWaylandSaysTheWindowsFloat) {
    // Built directly and not through open(), because this kind of launcher has no RecordingDock.
    // The dock pointer stays null in this test, and the helpers that use it must not be called.
    launcher = std::make_unique<Launcher>(DockKind::Floating);
    panel = &launcher->open_control_panel();
    EXPECT_EQ(status(), FLOATING_NOTICE);
}

TEST_F(ControlPanelTest, StatusMessagesReplaceEachOther) {
    open();
    panel->show_status("First", StatusKind::Success, 0.5);
    // show_status() passes the message on, and the label changes once events run. Code that reads
    // the label right after the call still sees the old text, which is why status() runs the
    // events first.
    EXPECT_NE(panel->widgets().status_label->text(), "First")
        << "shown by the update loop, not the caller";
    EXPECT_EQ(status(), "First");
    EXPECT_EQ(panel->widgets().status_label->styleSheet(),
              QString("color: %1;").arg(SUCCESS_COLOUR));
    EXPECT_TRUE(panel->widgets().status_label->isVisible());
    EXPECT_TRUE(logs.contains("Status [success]: First"));

    panel->show_status("Second", StatusKind::Warning, 30.0);
    EXPECT_EQ(status(), "Second");
    EXPECT_EQ(panel->widgets().status_label->styleSheet(),
              QString("color: %1;").arg(WARNING_COLOUR));
    // The replacement runs on its own full time, not the rest of the first one's.
    EXPECT_TRUE(panel->status_timer()->isActive());
    // The time is given in seconds and the timer runs in milliseconds, so 30.0 becomes 30000.
    EXPECT_EQ(panel->status_timer()->interval(), 30000);
    // 700 ms is longer than the 0.5 s of "First". A timer left over from that message would have
    // cleared "Second" by now.
    pump(700);
    EXPECT_EQ(panel->widgets().status_label->text(), "Second");

    panel->show_status("Plain", StatusKind::Info, 0.2);
    EXPECT_EQ(status(), "Plain");
    EXPECT_EQ(panel->widgets().status_label->styleSheet(), QString("color: %1;").arg(TEXT_COLOUR));
    EXPECT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return panel->widgets().status_label->text().isEmpty();
    }));
    // A later message fills the emptied line again.
    panel->show_status("Again");
    EXPECT_EQ(status(), "Again");
    EXPECT_TRUE(panel->widgets().status_label->isVisible());
    // A message given without a time stays for 2 seconds.
    EXPECT_EQ(panel->status_timer()->interval(), 2000);
}

TEST_F(ControlPanelTest, ClosingThePanelStopsTheLauncherAndEndsItsLoop) {
    open();
    type_into(row(PanelSlider::TopY).entry(), "33");
    // Has to be planned before run(), which does not return until the panel's loop ends. The timer
    // fires inside that loop and closes the window from there, as a user would.
    QTimer::singleShot(100, [&] { panel->window()->close(); });
    panel->run();
    EXPECT_FALSE(launcher->running());
    EXPECT_TRUE(launcher->stopped());
    // The value typed just before closing is still in the settings after the stop.
    EXPECT_EQ(launcher->settings().get("ty"), 33);
    EXPECT_FALSE(panel->window()->isVisible());
}

TEST_F(ControlPanelTest, FileBrowserNeedsADevice) {
    open();
    QTest::mouseClick(panel->widgets().file_browser_button, Qt::LeftButton);
    EXPECT_EQ(status(), "Connect a device first");
    // The serial is set by hand and no device is started; having one is enough for the browser to
    // open.
    launcher->device_link().set_device("THOR0001");
    QTest::mouseClick(panel->widgets().file_browser_button, Qt::LeftButton);
    QWidget* files = nullptr;
    // The click has returned with the browser still open, so it does not block the panel. It is
    // looked up by title among the top-level windows, and the visibility test passes over closed
    // ones.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "File Transfer - Vexmir" && w->isVisible()) files = w;
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->parentWidget(), panel->window());
    EXPECT_TRUE(panel->window()->isVisible());
    // The browser is a child of the panel's window; it is closed here so that it does not stay
    // open into the teardown.
    files->close();
}

TEST_F(ControlPanelTest, PresetNameChecks) {
    open();
    struct Case {
        std::string typed;
        std::string refused;  // the message, empty when the name is accepted
        std::string saved_as;
    };
    // Exactly 50 characters are accepted and 51 are refused.
    const std::string fifty(50, 'n');
    const Case cases[] = {
        {"  Spaced  ", "", "Spaced"},
        {"   ", "Preset name cannot be empty", ""},
        {fifty, "", fifty},
        {fifty + "n", "Preset name too long (max 50 characters)", ""},
        {"a/b", "Preset name contains invalid characters", ""},
        {"a:b", "Preset name contains invalid characters", ""},
        {"a?b", "Preset name contains invalid characters", ""},
        {"a\tb", "Preset name contains invalid characters", ""},
        {".hidden", "Invalid preset name format", ""},
        {"a..b", "Invalid preset name format", ""},
        {"a.b", "", "a.b"},
        {"v1.", "", "v1."},
    };
    // Outer blanks are cut before the checks. A leading dot or two dots in a row is refused, while
    // a single dot inside or at the end is fine. A refusal stays on the status line for 3 seconds,
    // a success for 2.
    for (const Case& c : cases) {
        panel->widgets().preset_name_edit->setText(QString::fromStdString(c.typed));
        QTest::mouseClick(panel->widgets().save_preset_button, Qt::LeftButton);
        if (c.refused.empty()) {
            EXPECT_EQ(status().toStdString(), "Saved preset: " + c.saved_as) << c.typed;
            EXPECT_EQ(listed_presets().back(), c.saved_as) << c.typed;
            EXPECT_EQ(panel->status_timer()->interval(), 2000);
        } else {
            EXPECT_EQ(status().toStdString(), c.refused) << c.typed;
            EXPECT_EQ(panel->status_timer()->interval(), 3000) << c.typed;
        }
        // The box keeps what was typed either way.
        EXPECT_EQ(panel->widgets().preset_name_edit->text().toStdString(), c.typed);
    }
    // The refused names left no row behind, and the accepted ones stand in the order they were
    // saved.
    EXPECT_EQ(listed_presets(), (std::vector<std::string>{"Spaced", fifty, "a.b", "v1."}));
}

TEST_F(ControlPanelTest, PresetFileAndList) {
    open();
    EXPECT_TRUE(empty_label_shown());
    type_into(row(PanelSlider::TopX).entry(), "10");
    panel->widgets().preset_name_edit->setText("Spaced");
    QTest::mouseClick(panel->widgets().save_preset_button, Qt::LeftButton);
    type_into(row(PanelSlider::Scale).entry(), "1.25");
    panel->widgets().preset_name_edit->setText(QString::fromUtf8("Café"));
    QTest::mouseClick(panel->widgets().save_preset_button, Qt::LeftButton);
    EXPECT_FALSE(empty_label_shown());
    EXPECT_EQ(
        presets_text(),
        "{\n"
        "    \"Spaced\": {\n        \"tx\": 10,\n        \"ty\": 0,\n        \"bx\": 250,\n"
        "        \"by\": 648,\n        \"global_scale\": 0.6\n    },\n"
        "    \"Caf\\u00e9\": {\n        \"tx\": 10,\n        \"ty\": 0,\n        \"bx\": 250,\n"
        "        \"by\": 648,\n        \"global_scale\": 1.25\n    }\n"
        "}");
    EXPECT_EQ(listed_presets(), (std::vector<std::string>{"Spaced", "Caf\u00e9"}));

    // Saving under a taken name replaces its values in place.
    type_into(row(PanelSlider::BottomY).entry(), "700");
    type_into(row(PanelSlider::Scale).entry(), "0.6");
    panel->widgets().preset_name_edit->setText("Spaced");
    QTest::mouseClick(panel->widgets().save_preset_button, Qt::LeftButton);
    EXPECT_EQ(listed_presets(), (std::vector<std::string>{"Spaced", "Caf\u00e9"}));
    // Two rows are still listed in the old order and the new value is stored, so the save changed
    // the entry where it stood instead of adding a second one.
    EXPECT_EQ(launcher->preset_store().get_preset("Spaced")->at("by"), 700);

    // Load applies the stored values and pushes them into the rows.
    type_into(row(PanelSlider::BottomY).entry(), "0");
    type_into(row(PanelSlider::Scale).entry(), "2");
    // Cleared so that the count below shows the load placing the windows once, not once for each
    // value it changes.
    dock->placements.clear();
    click_preset(0, PresetList::Action::Load);
    EXPECT_EQ(status(), "Loaded preset: Spaced");
    EXPECT_EQ(launcher->current_scale(), 0.6);
    // The loaded scale equals the one the mirrors run at, so no restart is needed and the notice
    // raised by typing 2 goes away.
    EXPECT_EQ(launcher->applied_scale(), 0.6);
    EXPECT_EQ(row(PanelSlider::Scale).entry()->text(), "0.60");
    EXPECT_EQ(row(PanelSlider::BottomY).entry()->text(), "700");
    EXPECT_EQ(panel->widgets().scale_notice->text(), "");
    EXPECT_EQ(launcher->settings().get("global_scale"), 0.6);
    EXPECT_EQ(launcher->settings().get("by"), 700);
    ASSERT_EQ(dock->placements.size(), 1u);
    EXPECT_EQ(dock->placements[0].bottom.y, 700);

    // Delete: rows go, and the last one leaves "{}" and the empty label.
    delete_preset(1);
    EXPECT_EQ(status(), QString::fromUtf8("Deleted preset: Café"));
    EXPECT_EQ(listed_presets(), (std::vector<std::string>{"Spaced"}));
    delete_preset(0);
    EXPECT_EQ(presets_text(), "{}");
    EXPECT_TRUE(empty_label_shown());
    EXPECT_EQ(panel->preset_list().empty_label()->text(), "It's so empty in here...");
    EXPECT_TRUE(listed_presets().empty());
}

// Ten thousand presets (the time this takes is measured by the benchmark): all listed, one more
// saved gets the last row and its place in the file, and rows far down load and delete.
TEST_F(ControlPanelTest, TenThousandPresets) {
    // The file is built directly, which avoids ten thousand saves through the panel. The same
    // object also serves as the expected content after the save below.
    Json presets = Json::object();
    for (int i = 0; i < 10000; ++i)
        presets[fmt::format("P{}", i)] = make_preset_data({i % 500, 0}, {250, 648}, 0.6);
    test::write_file(install.path() / "config" / "layout.json", format_json(presets));
    open();
    ASSERT_EQ(listed_presets().size(), 10000u);
    EXPECT_FALSE(empty_label_shown());

    panel->widgets().preset_name_edit->setText("One more");
    QTest::mouseClick(panel->widgets().save_preset_button, Qt::LeftButton);
    EXPECT_EQ(status(), "Saved preset: One more");
    std::vector<std::string> names = listed_presets();
    ASSERT_EQ(names.size(), 10001u);
    EXPECT_EQ(names.back(), "One more");
    // Nothing has been loaded or moved yet, so the new preset holds the default layout and scale.
    // Added last here, it also ends up last in the expected file.
    presets["One more"] = make_preset_data({0, 0}, {250, 648}, 0.6);
    EXPECT_EQ(presets_text(), format_json(presets));

    // Brings the last rows into view, since click_preset() needs a row that is painted. Row 9999
    // is P9999, just above "One more".
    panel->preset_list().view()->scrollToBottom();
    click_preset(9999, PresetList::Action::Load);
    EXPECT_EQ(status(), "Loaded preset: P9999");
    // 9999 % 500 is 499. Neighbouring rows hold other values, so loading the wrong row would be
    // noticed.
    EXPECT_EQ(launcher->current_layout().top.x, 9999 % 500);
    delete_preset(9999);
    EXPECT_EQ(status(), "Deleted preset: P9999");
    names = listed_presets();
    ASSERT_EQ(names.size(), 10000u);
    // The row below the deleted one moved up: "One more" went from index 10000 to 9999, and P9998
    // kept its place.
    EXPECT_EQ(names[9998], "P9998");
    EXPECT_EQ(names[9999], "One more");
}

TEST_F(ControlPanelTest, PresetLoadEdgeCases) {
    test::write_file(install.path() / "config" / "layout.json",
                     R"({"Far": {"tx": 2000, "ty": -900}, "Junk": {"tx": 1e9}, "Gone": {}})");
    open();
    // "Gone" holds no values and is listed all the same; that it cannot be used comes out when it
    // is loaded.
    ASSERT_EQ(listed_presets(), (std::vector<std::string>{"Far", "Junk", "Gone"}));
    type_into(row(PanelSlider::Scale).entry(), "0.9");

    // Positions beyond the sliders' ranges are applied as stored (large scales need them); a
    // preset without a scale keeps it.
    click_preset(0, PresetList::Action::Load);
    // Typed into the box, 2000 would be cut to 1500, but a preset bypasses that limit. The preset
    // has no bottom position either, so the bottom window keeps its 250.
    EXPECT_EQ(launcher->current_layout().top.x, 2000);
    EXPECT_EQ(launcher->current_layout().top.y, -900);
    EXPECT_EQ(launcher->current_layout().bottom.x, 250);
    EXPECT_EQ(row(PanelSlider::TopX).entry()->text(), "2000");
    EXPECT_EQ(launcher->current_scale(), 0.9);
    EXPECT_EQ(panel->widgets().scale_notice->text(), "Restart required to apply scale change");
    EXPECT_EQ(status(), "Loaded preset: Far");
    // A position no screen could show keeps the current one.
    click_preset(1, PresetList::Action::Load);
    // 2000 is what "Far" had set before. The unusable 1e9 is passed over and logged, and it is not
    // cut to some largest value.
    EXPECT_EQ(launcher->current_layout().top.x, 2000);
    EXPECT_TRUE(logs.contains("Preset value 'tx' is not a usable number"));

    // An empty preset, or one removed behind the panel's back, is not found.
    click_preset(2, PresetList::Action::Load);
    EXPECT_EQ(status(), "Preset 'Gone' not found");
    // The panel is not told of this change, so its list still shows the old rows. The click on
    // "Far" then has to look into the file to find that it is gone.
    test::write_file(install.path() / "config" / "layout.json", "{}");
    click_preset(0, PresetList::Action::Load);
    EXPECT_EQ(status(), "Preset 'Far' not found");
    // Deleting goes through the same check: the question is asked and confirmed, and the answer is
    // then that the preset is not there.
    delete_preset(0);
    EXPECT_EQ(status(), "Preset 'Far' not found");
}

TEST_F(ControlPanelTest, UnusablePresetFiles) {
    // This is valid JSON but not an object, so it parses and yet holds no presets.
    test::write_file(install.path() / "config" / "layout.json", R"([1, 2])");
    open();
    EXPECT_TRUE(empty_label_shown());
    EXPECT_TRUE(logs.contains("Preset file contains invalid data type"));

    // A delete that cannot write is reported, not raised.
    test::write_file(install.path() / "config" / "layout.json", R"({"Keep": {"tx": 1}})");
    panel->invalidate_preset_cache();
    panel->refresh_preset_list();
    // Lasts to the end of the test, since both the delete and the save below have to fail on it.
    const test::FileSizeLimit full(1);  // the disk is full
    delete_preset(0);
    EXPECT_EQ(status(), "Failed to delete preset: file too large");
    EXPECT_TRUE(logs.contains("Preset delete error:"));
    // The name box still holds its default name, which passes the name checks, so the failure can
    // only come from the write.
    QTest::mouseClick(panel->widgets().save_preset_button, Qt::LeftButton);
    EXPECT_EQ(status(), "Failed to save preset: file too large");
    EXPECT_TRUE(logs.contains("Preset save error:"));
}

// ---- The panel against a fake host: what it asks of the program, nothing else ----

namespace {

// Records what the panel asks for; answers from plain fields.
class FakeHost : public PanelHost {
  public:
    // The presets live in a real file in the test's own folder, while the other answers come from
    // the fields below.
    explicit FakeHost(const fs::path& folder) : presets((folder / "layout.json").string()) {}

    // Ends the panel's run: the panel is shut first and its loop ended after. It needs the panel
    // pointer, so it must not be called before SetUp() has filled it.
    void stop() override {
        running = false;
        panel->shut();
        panel->end_run();
    }
    Layout current_layout() const override { return layout; }
    void set_layout(const Layout& value) override { layout = value; }
    void use_preset(const Layout& value, std::optional<double> preset_scale) override {
        layout = value;
        // A preset without a scale leaves the current one as it is.
        if (preset_scale) scale = *preset_scale;
    }
    Layout default_layout() const override { return {{0, 0}, {250, 648}}; }
    bool save_layout() override {
        ++layout_saves;
        return true;
    }
    double current_scale() const override { return scale; }
    void set_scale(double value) override { scale = value; }
    double applied_scale() const override { return applied; }
    bool save_scale() override {
        ++scale_saves;
        return true;
    }
    int fps_cap() const override { return 60; }
    bool set_max_fps(int fps) override {
        max_fps = fps;
        return true;
    }
    void restart_app() override {
        ++restarts;
        applied = scale;
        // Copies the status text at the moment the restart begins. The label's later text could
        // not show whether the message was on screen before the work started.
        status_at_restart = panel->widgets().status_label->text();
    }
    bool is_docked() const override { return docked; }
    void toggle_dock() override { docked = !docked; }
    void force_sync() override { ++syncs; }
    std::optional<QRect> capture_region() override { return std::nullopt; }
    DeviceProfile active_profile() const override { return profile; }
    std::optional<std::string> adb_program() const override { return adb; }
    std::optional<std::string> device_serial() const override { return serial; }
    PresetStore& preset_store() override { return presets; }
    std::optional<WirelessResult> open_wireless_dialog() override {
        // Noted before the exception is thrown, so the failing case also shows whether the panel
        // had been hidden.
        hidden_while_open = panel && !panel->window()->isVisible();
        if (throw_from_dialog) throw std::runtime_error("no dialog");
        return outcome;
    }
    void open_profile_editor(QWidget* parent) override {
        editor_parent = parent;
        hidden_while_open = panel && !panel->window()->isVisible();
    }

    // Set by the fixture once the panel exists. The panel's constructor already works with this
    // host while the pointer is still null, which is why the dialog functions test it first.
    ControlPanel* panel = nullptr;
    PresetStore presets;
    bool running = true;
    bool docked = true;
    Layout layout{{1, 2}, {3, 4}};
    double scale = 0.6, applied = 0.6;
    int max_fps = 60, layout_saves = 0, scale_saves = 0, restarts = 0, syncs = 0;
    DeviceProfile profile = *find_builtin_profile("ayn_thor");
    std::optional<std::string> adb, serial;
    std::optional<WirelessResult> outcome;
    bool throw_from_dialog = false;
    bool hidden_while_open = false;
    QWidget* editor_parent = nullptr;
    QString status_at_restart;
};

// Fixture for a panel on its own, without launcher, docking or simulated programs. Host and panel
// refer to each other, so the host is declared first: the panel is built on a finished host and
// destroyed before it.
class PanelWithFakeHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        panel = std::make_unique<ControlPanel>(host);
        host.panel = panel.get();
    }
    // The panel is destroyed right after this, so the host must not be left with a pointer to it.
    void TearDown() override { host.panel = nullptr; }
    // The status line once the event loop has shown what was said so far.
    QString status() {
        QCoreApplication::processEvents();
        return panel->widgets().status_label->text();
    }

    test::TempDir folder;
    test::LogCapture logs;
    FakeHost host{folder.path()};
    std::unique_ptr<ControlPanel> panel;
};

}  // namespace

TEST_F(PanelWithFakeHostTest, ShowsTheHostsValuesAndWritesBackThroughIt) {
    EXPECT_EQ(panel->slider_row(PanelSlider::TopY).entry()->text(), "2");
    EXPECT_EQ(panel->slider_row(PanelSlider::BottomY).entry()->text(), "4");
    EXPECT_EQ(panel->fps_text(), "60 FPS");
    EXPECT_EQ(panel->widgets().profile_label->text(), "Active Profile: AYN Thor (Built-In)");

    // A committed box changes only its own value, saves the layout once and syncs.
    QLineEdit* box = panel->slider_row(PanelSlider::BottomX).entry();
    box->setText("40");
    // setText() does not count as an edit by the user, so the signal that commits a box is sent by
    // hand.
    emit box->editingFinished();
    EXPECT_EQ(host.layout, (Layout{{1, 2}, {40, 4}}));
    // One commit means one save of the layout and one sync. The scale has its own save, which a
    // position must not set off.
    EXPECT_EQ(host.layout_saves, 1);
    EXPECT_EQ(host.scale_saves, 0);
    EXPECT_EQ(host.syncs, 1);

    // The panel follows the host's state when the host says it changed, and only then.
    host.docked = false;
    host.layout = {{7, 8}, {9, 10}};
    host.profile = *find_builtin_profile("rp5_rds");
    // Gives the panel time to notice the changed fields by itself; the button must still say
    // "Undock", which shows that the panel does not poll its host.
    QTest::qWait(50);
    EXPECT_EQ(panel->widgets().dock_button->text(), "Undock");
    panel->sync_from_host();
    EXPECT_EQ(panel->widgets().dock_button->text(), "Dock");
    EXPECT_EQ(panel->slider_row(PanelSlider::BottomX).entry()->text(), "9");
    EXPECT_EQ(
        panel->widgets().profile_label->text(),
        QString::fromStdString(profile_footer_text(host.profile.name, host.profile.nickname)));
    // The check above builds its expected text from the same function the label may use, so this
    // one makes sure that the label really changed.
    EXPECT_NE(panel->widgets().profile_label->text(), "Active Profile: AYN Thor (Built-In)");
    QTest::mouseClick(panel->widgets().dock_button, Qt::LeftButton);
    EXPECT_TRUE(host.docked);
    EXPECT_EQ(panel->widgets().dock_button->text(), "Undock");

    // The restart notice is on screen before the restart's work begins.
    QTest::mouseClick(panel->widgets().restart_button, Qt::LeftButton);
    // The restart does not begin inside the click: it waits for the event loop, which lets the
    // message be painted first.
    EXPECT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return host.restarts == 1;
    }));
    EXPECT_EQ(host.status_at_restart, "Restarting\u2026");
}

TEST_F(PanelWithFakeHostTest, WirelessOutcomesAndTheSideWindows) {
    struct Case {
        std::optional<WirelessResult> outcome;
        bool throws;
        QString shown;
    };
    const Case cases[] = {
        {WirelessResult::Connected, false, "Wireless connected"},
        {WirelessResult::Disconnected, false, "Device disconnected"},
        {std::nullopt, false, ""},
        {WirelessResult::Connected, true, ""},
    };
    // The status line and the host's note are reset for each case, so that an outcome cannot pass
    // on what the previous one left. In the last case the dialog throws, so its Connected outcome
    // must not be reported.
    for (const Case& c : cases) {
        panel->show_status("");
        status();
        host.outcome = c.outcome;
        host.throw_from_dialog = c.throws;
        host.hidden_while_open = false;
        QTest::mouseClick(panel->widgets().wireless_button, Qt::LeftButton);
        EXPECT_TRUE(host.hidden_while_open) << c.shown.toStdString();
        // The panel has to come back after the exception too, or the user would be left without a
        // window.
        EXPECT_TRUE(panel->window()->isVisible()) << "shown again afterwards";
        EXPECT_EQ(status(), c.shown);
    }
    EXPECT_TRUE(logs.contains("Wireless dialog failed: no dialog"));

    // The profile editor opens over the panel, which hides meanwhile.
    host.hidden_while_open = false;
    QTest::mouseClick(panel->widgets().profiles_button, Qt::LeftButton);
    EXPECT_EQ(host.editor_parent, panel->window());
    EXPECT_TRUE(host.hidden_while_open);
    EXPECT_TRUE(panel->window()->isVisible());

    // A dialog that ended the run leaves the panel hidden.
    host.outcome.reset();
    host.throw_from_dialog = false;
    // Stands for a dialog during which the program was stopped. The panel hides for a dialog and
    // shows itself afterwards, but after shut() it must not.
    panel->shut();
    QTest::mouseClick(panel->widgets().wireless_button, Qt::LeftButton);
    EXPECT_FALSE(panel->window()->isVisible());
}

TEST_F(PanelWithFakeHostTest, FileBrowserNeedsBothTheAdbProgramAndASerial) {
    struct Case {
        std::optional<std::string> adb, serial;
        QString shown;
    };
    // A missing adb program is reported before a missing serial, as the case without either shows:
    // connecting a device would not help there.
    for (const Case& c : {Case{std::nullopt, "THOR0001", NO_ADB_STATUS},
                          Case{std::nullopt, std::nullopt, NO_ADB_STATUS},
                          Case{"adb", std::nullopt, "Connect a device first"}}) {
        host.adb = c.adb;
        host.serial = c.serial;
        panel->show_status("");
        status();
        QTest::mouseClick(panel->widgets().file_browser_button, Qt::LeftButton);
        EXPECT_EQ(status(), c.shown);
    }
    // Runs once after the three refusals, so a browser window opened by any of them and left
    // standing would be found here.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->windowTitle(), "File Transfer - Vexmir");
}

TEST_F(PanelWithFakeHostTest, PresetRowsAndTheStatusLineKeepTheirPlaces) {
    // A name of the greatest allowed length made of a wide letter, so that it asks for more room
    // than the row has.
    const std::string fifty(50, 'W');
    host.presets.save_preset(fifty, make_preset_data({0, 0}, {250, 648}, 0.6));
    host.presets.save_preset("Short", make_preset_data({0, 0}, {250, 648}, 0.6));
    panel->invalidate_preset_cache();
    panel->refresh_preset_list();
    QWidget* presets = panel->preset_list().widget();
    // The new rows have to be laid out before positions are measured.
    QTest::qWait(50);
    const int presets_top = presets->mapTo(panel->window(), QPoint(0, 0)).y();

    // A long name leaves its row's buttons whole inside the list, side by side.
    const PresetList& list = panel->preset_list();
    const QRect viewport = list.view()->viewport()->rect();
    const QRect load = list.button_rect(0, PresetList::Action::Load);
    const QRect remove = list.button_rect(0, PresetList::Action::Delete);
    EXPECT_TRUE(viewport.contains(load)) << viewport.width();
    EXPECT_TRUE(viewport.contains(remove)) << viewport.width();
    // The buttons must not overlap, or a click meant for Load could hit Delete.
    EXPECT_LT(load.right(), remove.left());
    EXPECT_EQ(list.names(), (std::vector<std::string>{fifty, "Short"}));

    // A message coming and going moves nothing below the status line.
    panel->show_status("Saved preset: Short", StatusKind::Success, 0.05);
    EXPECT_EQ(status(), "Saved preset: Short");
    QTest::qWait(20);
    // The message is on screen now, and the list is still where it was with an empty line. The
    // same is checked once the message has gone, so the status line keeps its height either way.
    EXPECT_EQ(presets->mapTo(panel->window(), QPoint(0, 0)).y(), presets_top);
    EXPECT_TRUE(test::wait_until([&] {
        QCoreApplication::processEvents();
        return panel->widgets().status_label->text().isEmpty();
    }));
    QTest::qWait(20);
    EXPECT_EQ(presets->mapTo(panel->window(), QPoint(0, 0)).y(), presets_top);
}

TEST_F(PanelWithFakeHostTest, DeletingAPresetAsksFirst) {
    host.presets.save_preset("Keep", make_preset_data({0, 0}, {250, 648}, 0.6));
    panel->invalidate_preset_cache();
    panel->refresh_preset_list();
    // The refusal comes first, because the second round needs the preset to be still there. A
    // handler runs for one dialog only, so each round gets its own driver.
    for (const bool confirm : {false, true}) {
        test::ModalDriver driver;
        QString question;
        driver.on_modal<ConfirmDialog>([&](ConfirmDialog* d) {
            question = d->findChild<QLabel*>()->text();
            if (!confirm) {
                // Closing the window without choosing a button has to count as a no.
                d->close();
                return;
            }
            for (auto* b : d->findChildren<QPushButton*>())
                if (b->text() == "Delete") test::click(b);
        });
        // Does not return until the dialog has been answered, so the question and the store can be
        // checked right after it.
        QTest::mouseClick(panel->preset_list().view()->viewport(), Qt::LeftButton, {},
                          panel->preset_list().button_rect(0, PresetList::Action::Delete).center());
        EXPECT_EQ(question, "Delete the preset 'Keep'?");
        EXPECT_EQ(host.presets.get_preset("Keep").has_value(), !confirm);
    }
    EXPECT_EQ(status(), "Deleted preset: Keep");
}
