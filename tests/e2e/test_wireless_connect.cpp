// The wireless path of the installed program, driven as a user drives it: started with no
// device attached, the user opens "Wireless" on the control panel, types the device's address,
// connects, closes the dialog, and on the next tick both mirror windows of the simulated
// wireless device start and are docked. Or the user shows a QR code that the handheld reads off
// the screen (zbar), and the program pairs, connects and docks without anything typed. A private X
// server with openbox, real pointer and key events. The "Wireless" button's place is measured on a
// panel built in this process on the same server, since the program's widgets are not X windows of
// their own.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <filesystem>

#include "gui_suite.h"
#include "launcher.h"
#include "panel/control_panel.h"
#include "program_run.h"
#include "qr_decode.h"
#include "stateless.h"
#include "x_session.h"

// Last: Xlib defines names (Bool, Status, None) that Qt headers use.

using namespace vexmir;
using namespace std::chrono_literals;
using test::XId;
namespace fs = std::filesystem;

namespace {

// Centre of the panel's "Wireless" button inside the panel's client area.
QPoint measure_wireless_button() {
    test::MeasuringFolder folder;
    QPoint centre;
    {
        Launcher launcher(std::make_unique<StatelessDockManager>());
        ControlPanel panel(launcher);
        QCoreApplication::processEvents();
        QWidget* button = panel.widgets().wireless_button;
        centre = button->mapTo(panel.window(), button->rect().center());
    }
    return centre;
}

class WirelessConnectTest : public test::GuiSuite {
  protected:
    // Keys go to the window that has the input focus; give it to the window first.
    static void keys_to(XId window, const QStringList& args) {
        ASSERT_TRUE(test::xdotool({"windowfocus", "--sync", QString::number(window)}));
        ASSERT_TRUE(test::xdotool(args));
    }
    // Clicks "Wireless" (at `button` in the panel) and waits for the dialog; 0 when it does not
    // open.
    static XId open_wireless_dialog(XId panel, QPoint button) {
        auto client = x_->info(panel);
        if (!client) return 0;
        test::click_at(QPoint(client->root_x, client->root_y) + button);
        return wait_for_client("Wireless Connection Setup");
    }
    // The address entry has the focus; the port keeps its 5555; Tab Tab reaches "Connect Now".
    static void connect_now(XId dialog, const QString& address) {
        keys_to(dialog, {"type", "--delay", "20", address});
        keys_to(dialog, {"key", "--delay", "50", "Tab", "Tab", "space"});
    }
};

// Settings of a program that connected to the handheld at 192.168.1.50:37129 before.
constexpr char CONNECTED_BEFORE[] = R"({"discord_audio_routing": false,
    "wireless_connect_ip": "192.168.1.50", "wireless_connect_port": "37129"})";

// The handheld at 192.168.1.50 offers wireless debugging on `port`, on the network and to
// `adb connect` (as after switching wireless debugging on again).
void offer_wireless_at(test::SimulatedDevice& device, const std::string& port) {
    device.set_reachable({"192.168.1.50:" + port});
    device.set_mdns_services({"adb-THOR0001-x1Y2z3\t_adb-tls-connect._tcp.\t192.168.1.50:" + port});
}

// How many mirror windows were started on the serial.
int mirrors_started_on(const test::SimulatedDevice& device, const std::string& serial) {
    int count = 0;
    for (const auto& argv : device.calls_of("scrcpy"))
        for (size_t i = 1; i + 1 < argv.size(); ++i)
            if (argv[i] == "-s" && argv[i + 1] == serial &&
                std::find(argv.begin(), argv.end(), "--display-id") != argv.end())
                ++count;
    return count;
}

// An AYN Thor that offers wireless debugging at `port`, and a program that connected to it
// before, started.
void start_with_handheld_at(test::ProgramRun& run, const std::string& port) {
    run.device.set_property("ro.product.model", "AYN Thor");
    run.device.set_displays({{"0", 1920, 1080}, {"4", 1240, 1080}});
    offer_wireless_at(run.device, port);
    run.start();
}

}  // namespace

TEST_F(WirelessConnectTest, ConnectingFromThePanelStartsAndDocksBothMirrors) {
    const QPoint wireless_button = measure_wireless_button();

    test::ProgramRun run("{\"discord_audio_routing\": false}");
    run.device.set_property("ro.product.model", "AYN Thor");
    run.device.set_displays({{"0", 1920, 1080}, {"4", 1240, 1080}});
    run.device.set_reachable({"192.168.1.50:5555"});
    run.start();

    const XId panel = wait_for_client("Vexmir Control Panel");
    ASSERT_NE(panel, 0u) << run.output();
    // The panel is there first; the look for a device goes on behind it.
    EXPECT_TRUE(test::wait_until([&] {
        return run.stdout_text().find(
                   "[INFO] No device detected. Use the Wireless button in the UI to connect.") !=
               std::string::npos;
    }));
    EXPECT_EQ(x_->client_named("Vexmir Container"), 0u);

    // "Wireless" on the panel opens the dialog; the panel hides while it is open.
    const XId dialog = open_wireless_dialog(panel, wireless_button);
    ASSERT_NE(dialog, 0u) << run.output();

    connect_now(dialog, "192.168.1.50");
    const XId box = wait_for_client("Connection Successful");
    ASSERT_NE(box, 0u) << run.output();
    keys_to(box, {"key", "Return"});
    ASSERT_TRUE(test::wait_until([&] { return x_->client_named("Connection Successful") == 0; }));

    x_->request_close(dialog);
    ASSERT_TRUE(
        test::wait_until([&] { return x_->client_named("Wireless Connection Setup") == 0; }));

    // The next tick starts both mirrors on the wireless serial and docks them.
    ASSERT_TRUE(test::wait_until([] { return test::mirrors_docked(*x_); }, 30s)) << run.output();
    const XId top = x_->child_named(x_->client_named("Vexmir Container"), "Vexmir Top Screen");
    EXPECT_TRUE(test::wait_until([&] { return x_->is_viewable(panel); }));
    EXPECT_EQ(mirrors_started_on(run.device, "192.168.1.50:5555"), 2);
    EXPECT_NE(test::read_file(run.folder() / "config" / "config.json")
                  .find("\"wireless_connect_ip\": \"192.168.1.50\""),
              std::string::npos);

    x_->request_close(panel);
    EXPECT_EQ(run.wait(), 0);
    const std::string log = run.daily_log();
    EXPECT_NE(
        log.find(" - wireless_dialog - INFO - Attempting wireless connection to 192.168.1.50:5555"),
        std::string::npos);
    EXPECT_NE(log.find(" - launcher - INFO - Processing dialog connection: 192.168.1.50:5555"),
              std::string::npos);
    EXPECT_EQ(log.find(" - ERROR - "), std::string::npos) << log;
    EXPECT_TRUE(test::wait_until([&] { return x_->client_named("Vexmir Container") == 0; }));
    EXPECT_FALSE(x_->exists(top));
}

TEST_F(WirelessConnectTest, ScannedCodePairsConnectsAndDocksBothMirrors) {
    const QPoint wireless_button = measure_wireless_button();

    test::ProgramRun run("{\"discord_audio_routing\": false}");
    run.device.set_property("ro.product.model", "AYN Thor");
    run.device.set_displays({{"0", 1920, 1080}, {"4", 1240, 1080}});
    run.device.set_reachable({"192.168.1.50:37129"});
    run.start();

    const XId panel = wait_for_client("Vexmir Control Panel");
    ASSERT_NE(panel, 0u) << run.output();
    const XId dialog = open_wireless_dialog(panel, wireless_button);
    ASSERT_NE(dialog, 0u) << run.output();

    // From the address entry, Tab walks the form to "Pair with QR Code" (the seventh stop).
    keys_to(dialog,
            {"key", "--delay", "50", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
    const XId view = wait_for_client("Pair with QR Code");
    ASSERT_NE(view, 0u) << run.output();

    // The handheld's camera: the code as the screen shows it.
    test::AdbQrFields scanned;
    ASSERT_TRUE(test::wait_until([&] {
        const auto texts =
            test::decode_qr(QGuiApplication::primaryScreen()->grabWindow(view).toImage());
        if (texts.size() == 1) scanned = test::adb_qr_fields(texts.front());
        return !scanned.password.empty();
    })) << run.output();
    EXPECT_EQ(scanned.name.rfind("vexmir-", 0), 0u) << scanned.name;
    run.device.set_pair_code(scanned.password);
    run.device.set_mdns_services(
        {scanned.name + "\t_adb-tls-pairing._tcp.\t192.168.1.50:41235",
         "adb-THOR0001-x1Y2z3\t_adb-tls-connect._tcp.\t192.168.1.50:37129"});

    // Paired and connected: the view and the dialog close, both mirrors start and dock.
    ASSERT_TRUE(test::wait_until([] { return test::mirrors_docked(*x_); }, 60s)) << run.output();
    EXPECT_EQ(x_->client_named("Pair with QR Code"), 0u);
    EXPECT_EQ(x_->client_named("Wireless Connection Setup"), 0u);

    std::vector<std::vector<std::string>> pairs;
    for (const auto& argv : run.device.calls()) {
        // The password went through standard input only.
        EXPECT_EQ(std::find(argv.begin(), argv.end(), scanned.password), argv.end());
        if (argv[0] == "adb" && argv.size() > 1 && argv[1] == "pair") pairs.push_back(argv);
    }
    EXPECT_EQ(pairs,
              (std::vector<std::vector<std::string>>{{"adb", "pair", "192.168.1.50:41235"}}));
    EXPECT_EQ(mirrors_started_on(run.device, "192.168.1.50:37129"), 2);
    const std::string settings = test::read_file(run.folder() / "config" / "config.json");
    EXPECT_NE(settings.find("\"wireless_connect_port\": \"37129\""), std::string::npos) << settings;

    x_->request_close(panel);
    EXPECT_EQ(run.wait(), 0);
    const std::string log = run.daily_log();
    EXPECT_NE(log.find(" - launcher - INFO - Processing dialog connection: 192.168.1.50:37129"),
              std::string::npos);
    EXPECT_EQ(log.find(scanned.password), std::string::npos);
    EXPECT_EQ(log.find(" - ERROR - "), std::string::npos) << log;
}

TEST_F(WirelessConnectTest, CtrlCEndsTheProgramWhileAFailedConnectionsMessageIsOpen) {
    const QPoint wireless_button = measure_wireless_button();
    test::ProgramRun run("{\"discord_audio_routing\": false}");
    run.device.use_thor("THOR0001");
    run.start();
    const XId panel = wait_for_client("Vexmir Control Panel");
    ASSERT_NE(panel, 0u) << run.output();
    const XId dialog = open_wireless_dialog(panel, wireless_button);
    ASSERT_NE(dialog, 0u) << run.output();

    // Nothing answers at this address: the failure's message opens over the dialog.
    connect_now(dialog, "192.168.1.77");
    ASSERT_NE(wait_for_client("Connection Failed"), 0u) << run.output();

    EXPECT_EQ(run.interrupt_and_wait(), 0) << run.daily_log();
    EXPECT_TRUE(test::wait_until([&] { return x_->client_named("Vexmir Container") == 0; }));
}

TEST_F(WirelessConnectTest, AHandheldWhoseLinkDropsIsFoundAgainOnItsNewPort) {
    test::ProgramRun run(CONNECTED_BEFORE);
    start_with_handheld_at(run, "41023");
    ASSERT_TRUE(test::wait_until(
        [&] { return test::mirrors_docked(*x_) && run.mirror_pids().size() == 2; }, 30s))
        << run.output();

    // The link drops (the handheld slept) and wireless debugging comes back on another port;
    // the mirrors end with the link.
    run.device.set_devices({});
    offer_wireless_at(run.device, "42111");
    for (pid_t pid : run.mirror_pids()) ::kill(pid, SIGKILL);

    ASSERT_TRUE(test::wait_until(
        [&] { return run.mirror_pids().size() == 4 && test::mirrors_docked(*x_); }, 30s))
        << run.daily_log();
    EXPECT_EQ(mirrors_started_on(run.device, "192.168.1.50:42111"), 2);
    EXPECT_EQ(run.interrupt_and_wait(), 0);
    const std::string log = run.daily_log();
    EXPECT_NE(log.find("192.168.1.50 offers wireless debugging at 192.168.1.50:42111"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Mirrors started again on 192.168.1.50:42111"), std::string::npos);
}

TEST_F(WirelessConnectTest, StartFindsTheRememberedHandheldOnItsNewPort) {
    test::ProgramRun run(CONNECTED_BEFORE);
    // Wireless debugging was switched on again since: a new port.
    start_with_handheld_at(run, "41023");
    ASSERT_TRUE(test::wait_until([] { return test::mirrors_docked(*x_); }, 30s)) << run.output();
    EXPECT_EQ(mirrors_started_on(run.device, "192.168.1.50:41023"), 2);
    EXPECT_EQ(run.stdout_text().find("[INFO] No device detected."), std::string::npos);
    EXPECT_EQ(run.interrupt_and_wait(), 0);
    const std::string log = run.daily_log();
    EXPECT_NE(log.find("192.168.1.50 offers wireless debugging at 192.168.1.50:41023"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(" - ERROR - "), std::string::npos) << log;
}
