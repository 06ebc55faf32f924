// The wireless connection dialog driven by typing and clicking, with the simulated adb behind
// the device link: address checks, pairing, connecting and disconnecting (the window answering
// while adb runs), the status line, the remembered addresses (never the pairing code), and the
// launcher picking up a connection.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "adb/device_link.h"
#include "background.h"
#include "config.h"
#include "dialog_driver.h"
#include "dialogs/wireless_dialog.h"
#include "launcher.h"
#include "log_capture.h"
#include "qr_decode.h"
#include "simulator.h"
#include "theme.h"
#include "ui_constants.h"
#include "x_session.h"

using namespace vexmir;
using namespace vexmir::test;

namespace {

// adb invocations of one subcommand ("connect", "pair", "disconnect"), arguments after it.
std::vector<std::vector<std::string>> adb_calls(const SimulatedDevice& device,
                                                const std::string& sub) {
    std::vector<std::vector<std::string>> out;
    for (const auto& argv : device.calls_of("adb"))
        if (argv.size() > 1 && argv[1] == sub) out.emplace_back(argv.begin() + 2, argv.end());
    return out;
}

// Qt applies style sheet colours to a widget's palette when the widget is polished. Polishing here
// makes the palette current even if the label has not been painted yet.
QColor text_colour(QLabel* label) {
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText);
}

// Fixture for tests that build the dialog directly on a DeviceLink, without a launcher. Tests keep
// their dialogs as locals, so a dialog is gone before the link and config it was given are
// destroyed.
class WirelessDialogTest : public ::testing::Test {
  protected:
    Json settings() const { return config.load(); }

    // adb runs in the background: waits until the dialog has shown that many boxes in all.
    void wait_for_boxes(size_t count) {
        // The count is the total since the test began, not the number of new boxes, and more boxes
        // than asked for also satisfy it. A failed ASSERT here returns from this helper only and
        // the calling test goes on, so a caller needs its own ASSERT before it indexes
        // driver.boxes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver.boxes.size() >= count; }, 20000))
            << driver.boxes.size() << " boxes";
    }

    // Members are built in this order and destroyed in reverse. The folder has to come first,
    // because config and link take paths inside it in their initialisers.
    InstallFolder folder;
    SimulatedDevice device;
    ConfigManager config{(folder / "config" / "config.json").string()};
    DeviceLink link{(folder / "bin" / "adb").string()};
    ModalDriver driver;
    LogCapture logs;
};

TEST_F(WirelessDialogTest, AddressesAndCodeAreCheckedBeforeAnyAdbCommand) {
    device.set_reachable({"192.168.1.50:5555"});
    device.set_pair_code("654321");
    struct Case {
        // Chooses the form that is filled in. The code is typed only when this is true, so the
        // connect rows leave it empty.
        bool pair;
        QString ip, port, code;
        std::string title;
        // Only the start of the message is compared, so a row can give as much of the text as it
        // wants to pin down.
        std::string text_start;
        std::string adb_target;  // empty: no adb command may run
    };
    // The ports 0 and 65536 lie just outside the range 1 to 65535. "+5555" and "55a5" show that a
    // port has to be digits throughout, even where a number could be read from it. The addresses
    // cover a part above 255, too few parts, too many, an empty one and one of four digits. The
    // codes cover five digits, seven digits and a letter among six characters.
    const Case cases[] = {
        {false, "192.168.1.256", "5555", "", "Invalid IP Address",
         "Please enter a valid IP address.\n\nExample: 192.168.1.100\n\nFind this in:", ""},
        {false, "192.168.1", "5555", "", "Invalid IP Address", "Please enter a valid IP", ""},
        {false, "1.2.3.4.5", "5555", "", "Invalid IP Address", "Please enter a valid IP", ""},
        {false, "192.168..1", "5555", "", "Invalid IP Address", "Please enter a valid IP", ""},
        {false, "1920.168.1.1", "5555", "", "Invalid IP Address", "Please enter a valid IP", ""},
        {false, "192.168.1.50", "0", "", "Invalid Port",
         "Please enter a valid port number between 1 and 65535.\n\nThe default port is usually "
         "5555.",
         ""},
        {false, "192.168.1.50", "65536", "", "Invalid Port", "Please enter a valid port", ""},
        {false, "192.168.1.50", "55a5", "", "Invalid Port", "Please enter a valid port", ""},
        {false, "192.168.1.50", "+5555", "", "Invalid Port", "Please enter a valid port", ""},
        {false, "192.168.1.50", "", "", "Invalid Port", "Please enter a valid port", ""},
        // Accepted: leading zeros, blanks around the texts.
        {false, " 010.000.001.255 ", "5555", "", "Connection Failed",
         "Could not connect to 010.000.001.255:5555\n\nPlease check the following:",
         "010.000.001.255:5555"},
        {false, "192.168.1.50", " 5555 ", "", "Connection Successful",
         "Successfully connected to 192.168.1.50:5555\n\n", "192.168.1.50:5555"},
        {true, "192.168.1.256", "37855", "654321", "Invalid IP Address",
         "Please enter a valid IP address from the pairing screen.\n\nExample: 192.168.1.100", ""},
        {true, "192.168.1.50", "0", "654321", "Invalid Port",
         "Please enter the port number shown on the pairing screen.", ""},
        {true, "192.168.1.50", "37855", "12345", "Invalid Pairing Code",
         "Please enter the 6-digit pairing code exactly as shown on your device.", ""},
        {true, "192.168.1.50", "37855", "12a456", "Invalid Pairing Code",
         "Please enter the 6-digit", ""},
        {true, "192.168.1.50", "37855", "1234567", "Invalid Pairing Code",
         "Please enter the 6-digit", ""},
        {true, "192.168.1.50", "37855", "000000", "Pairing Failed",
         "Could not pair with 192.168.1.50:37855\n\nPlease check the following:",
         "192.168.1.50:37855"},
        {true, " 192.168.1.50", "37855 ", " 654321 ", "Pairing Successful",
         "Successfully paired with 192.168.1.50:37855!", "192.168.1.50:37855"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.pair ? "pair " : "connect ") + c.ip.toStdString() + " / " +
                     c.port.toStdString() + " / " + c.code.toStdString());
        const std::string sub = c.pair ? "pair" : "connect";
        // The simulated adb's call log and the driver's boxes grow over the whole loop, so each
        // case compares against the counts taken before its own click.
        const size_t before = adb_calls(device, sub).size();
        const size_t boxes_before = driver.boxes.size();
        // Closing the previous dialog stored its addresses, and this one starts with them. That
        // does not matter, because both entries of the connect form, or all three of the pairing
        // form, are typed anew.
        WirelessConnectionDialog dialog(nullptr, link, &config);
        if (c.pair) {
            type_into(dialog.widgets().pair_ip_edit, c.ip);
            type_into(dialog.widgets().pair_port_edit, c.port);
            type_into(dialog.widgets().pair_code_edit, c.code);
            click(dialog.widgets().pair_button);
        } else {
            type_into(dialog.widgets().connect_ip_edit, c.ip);
            type_into(dialog.widgets().connect_port_edit, c.port);
            click(dialog.widgets().connect_button);
        }
        wait_for_boxes(boxes_before + 1);
        // The wait is content with more boxes than asked for; this check makes it exactly one per
        // click.
        ASSERT_EQ(driver.boxes.size(), boxes_before + 1);
        EXPECT_EQ(driver.boxes.back().title, c.title);
        // rfind with position 0 can match only at the start of the text, so a result of 0 means
        // "begins with".
        EXPECT_EQ(driver.boxes.back().text.rfind(c.text_start, 0), 0u) << driver.boxes.back().text;
        auto calls = adb_calls(device, sub);
        if (c.adb_target.empty()) {
            EXPECT_EQ(calls.size(), before);
        } else {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back(), std::vector<std::string>{c.adb_target});
        }
        // The busy label is gone again whatever happened.
        EXPECT_TRUE(dialog.widgets().connect_button->isEnabled());
        EXPECT_EQ(dialog.widgets().connect_button->text(), "Connect Now");
        EXPECT_TRUE(dialog.widgets().pair_button->isEnabled());
        EXPECT_EQ(dialog.widgets().pair_button->text(), "Pair Device");
        dialog.close();
        // Start every case unconnected.
        link.set_device(std::nullopt);
        device.set_devices({});
    }
}

TEST_F(WirelessDialogTest, PairingFillsConnectAddressEmptiesCodeAndChangesNoResult) {
    device.set_pair_code("482913");
    // The port differs from the default 5555, so the later check can tell a port that was kept
    // from one that was reset.
    config.save({{"wireless_connect_ip", "10.0.0.9"}, {"wireless_connect_port", "41000"}});
    WirelessConnectionDialog dialog(nullptr, link, &config);
    ASSERT_EQ(dialog.widgets().connect_ip_edit->text(), "10.0.0.9");
    // The steps are queued until run() below enters its event loop. Capturing by reference works
    // because run() returns only after the last step has clicked the close button, while the
    // locals are still alive.
    QTimer::singleShot(0, [&] {
        type_into(dialog.widgets().pair_ip_edit, "192.168.1.60");
        type_into(dialog.widgets().pair_port_edit, "37855");
        type_into(dialog.widgets().pair_code_edit, "482913");
        click(dialog.widgets().pair_button);
        // Busy while adb pairs; the entries are filled once the box is answered.
        EXPECT_FALSE(dialog.widgets().pair_button->isEnabled());
        EXPECT_EQ(dialog.widgets().pair_button->text(), QString::fromUtf8("Pairing\u2026"));
        wait_for_boxes(1);
        EXPECT_EQ(dialog.widgets().connect_ip_edit->text(), "192.168.1.60");
        EXPECT_EQ(dialog.widgets().connect_port_edit->text(), "41000");
        EXPECT_EQ(dialog.widgets().pair_code_edit->text(), "");
        // Pairing alone connects nothing, so the status line and the link stay without a device,
        // and run() returns no result.
        EXPECT_EQ(dialog.widgets().status_label->text(), "No device connected");
        click(dialog.widgets().close_button);
    });
    EXPECT_EQ(dialog.run(), std::nullopt);

    ASSERT_EQ(driver.titles(), std::vector<std::string>{"Pairing Successful"});
    EXPECT_EQ(driver.boxes[0].text,
              "Successfully paired with 192.168.1.60:37855!\n\nNext Step:\nUse the 'Quick Connect' "
              "section above to connect.\n\nUse the IP address and port shown in the main\n"
              "'Wireless Debugging' settings (NOT the pairing screen).");
    // The code reached adb through standard input only, and went nowhere else.
    EXPECT_EQ(adb_calls(device, "pair"),
              std::vector<std::vector<std::string>>{{"192.168.1.60:37855"}});
    // Three places are searched for the code: the log, the saved settings and the simulated adb's
    // record of its command lines. The last would show a code passed as an argument.
    EXPECT_FALSE(logs.contains("482913"));
    EXPECT_EQ(read_file(config.path).find("482913"), std::string::npos);
    EXPECT_EQ(read_file(device.state_dir() / "calls.log").find("482913"), std::string::npos);
    EXPECT_FALSE(link.serial().has_value());
}

TEST_F(WirelessDialogTest, PairingWithAnAdbTooOldToPairBlamesTheAdb) {
    // The right code is set on purpose, so the adb version is the only thing left that can make
    // the pairing fail.
    device.set_pair_code("482913");
    device.set_adb_version("29.0.6-debian");
    driver.answer("OK");
    WirelessConnectionDialog dialog(nullptr, link, &config);
    type_into(dialog.widgets().pair_ip_edit, "192.168.1.60");
    type_into(dialog.widgets().pair_port_edit, "37855");
    type_into(dialog.widgets().pair_code_edit, "482913");
    click(dialog.widgets().pair_button);
    wait_for_boxes(1);
    ASSERT_EQ(driver.titles(), std::vector<std::string>{"Pairing Failed"});
    // The version message stands in place of the usual checklist and repeats the version string as
    // adb gives it, with the "-debian" suffix.
    EXPECT_EQ(driver.boxes[0].text,
              "Could not pair with 192.168.1.60:37855\n\nPairing needs adb from platform-tools 30 "
              "or newer; this adb is 29.0.6-debian. Install newer platform-tools, or put their "
              "adb into Vexmir's bin folder.");
    EXPECT_TRUE(dialog.widgets().pair_button->isEnabled());
    dialog.close();
}

TEST_F(WirelessDialogTest, ConnectThenDisconnectReturnsDisconnected) {
    device.set_reachable({"192.168.1.50:5555"});
    // Answers are used up in the order the boxes appear: the success message, the question whether
    // to disconnect, then the outcome.
    driver.answer("OK");
    driver.answer("Yes");
    driver.answer("OK");
    WirelessConnectionDialog dialog(nullptr, link, &config);
    EXPECT_FALSE(dialog.widgets().disconnect_button->isEnabled());
    QTimer::singleShot(0, [&] {
        // The port is not typed: with nothing stored, the entry already holds 5555, which
        // completes the reachable address.
        type_into(dialog.widgets().connect_ip_edit, "192.168.1.50");
        click(dialog.widgets().connect_button);
        // Checked straight after the click, before the event loop can deliver adb's answer, so the
        // button must go busy within the click itself.
        EXPECT_FALSE(dialog.widgets().connect_button->isEnabled());
        EXPECT_EQ(dialog.widgets().connect_button->text(), QString::fromUtf8("Connecting\u2026"));
        wait_for_boxes(1);
        // The result is readable while the dialog is still open and follows the last successful
        // action. It is Connected here and Disconnected by the time run() returns.
        EXPECT_EQ(dialog.result(), WirelessResult::Connected);
        EXPECT_EQ(dialog.widgets().status_label->text(),
                  "Connected wirelessly to: 192.168.1.50:5555");
        EXPECT_TRUE(dialog.widgets().disconnect_button->isEnabled());
        click(dialog.widgets().disconnect_button);
        // The question runs inside the click, and the driver has already answered Yes when click()
        // returns. The button is disabled at this point because adb is disconnecting.
        EXPECT_FALSE(dialog.widgets().disconnect_button->isEnabled());
        // Three in all: the success box from before, the question and the outcome.
        wait_for_boxes(3);
        EXPECT_EQ(dialog.widgets().status_label->text(), "No device connected");
        EXPECT_FALSE(dialog.widgets().disconnect_button->isEnabled());
        click(dialog.widgets().close_button);
    });
    EXPECT_EQ(dialog.run(), WirelessResult::Disconnected);

    EXPECT_EQ(driver.titles(), (std::vector<std::string>{"Connection Successful",
                                                         "Disconnect Device?", "Disconnected"}));
    EXPECT_EQ(driver.boxes[1].text,
              "Are you sure you want to disconnect from:\n\n192.168.1.50:5555\n\nYou'll need to "
              "reconnect to use Vexmir wirelessly again.");
    // The address is passed to adb explicitly. A bare "adb disconnect" would drop every network
    // device, not just this one.
    EXPECT_EQ(adb_calls(device, "disconnect"),
              std::vector<std::vector<std::string>>{{"192.168.1.50:5555"}});
    EXPECT_TRUE(device.devices().empty());
    EXPECT_FALSE(link.serial().has_value());
    EXPECT_TRUE(logs.contains("Wireless connection dialog opened"));
    EXPECT_TRUE(logs.contains("Wireless connection dialog closed"));
}

TEST_F(WirelessDialogTest, FailuresAreReportedAndLeaveTheDialogUsable) {
    // The device list and the link are set to the same serial, so the dialog opens connected and
    // its disconnect button can be clicked without connecting first.
    device.set_devices({{"192.168.1.50:5555", "device"}});
    link.set_device("192.168.1.50:5555");
    // The simulated adb now ends every disconnect with exit code 1 and this error text.
    device.set_switch("disconnect", "exit 1\nstderr error: closed");
    driver.answer("OK");   // Connection Failed
    driver.answer("Yes");  // Disconnect Device?
    driver.answer("OK");   // Disconnection Failed
    WirelessConnectionDialog dialog(nullptr, link, &config);
    type_into(dialog.widgets().connect_ip_edit, "192.168.1.77");
    click(dialog.widgets().connect_button);
    wait_for_boxes(1);
    click(dialog.widgets().disconnect_button);
    wait_for_boxes(3);

    ASSERT_EQ(driver.titles(), (std::vector<std::string>{"Connection Failed", "Disconnect Device?",
                                                         "Disconnection Failed"}));
    EXPECT_EQ(driver.boxes[0].text.rfind("Could not connect to 192.168.1.77:5555\n\n", 0), 0u);
    EXPECT_NE(driver.boxes[0].text.find("\u2022 Wireless debugging is enabled on your Thor\n"),
              std::string::npos);
    EXPECT_EQ(driver.boxes[2].text,
              "Failed to disconnect the device.\n\nTry restarting Vexmir if the problem persists.");
    // Each box sits centred on the dialog.
    for (const SeenBox& box : driver.boxes) {
        // The box must have been placed against the dialog's present geometry. With a dialog 600
        // wide at x = 100 and a box 400 wide, the expected x is 100 + (600 - 400) / 2 = 200.
        EXPECT_EQ(box.owner_geometry, dialog.geometry());
        EXPECT_EQ(box.geometry.x(),
                  box.owner_geometry.x() + (box.owner_geometry.width() - box.geometry.width()) / 2);
        EXPECT_EQ(box.geometry.y(), box.owner_geometry.y() +
                                        (box.owner_geometry.height() - box.geometry.height()) / 2);
    }
    // Neither failure counts as a result, and the link keeps its device. A failed connect to
    // another address must not drop the connection that works.
    EXPECT_EQ(dialog.result(), std::nullopt);
    EXPECT_EQ(link.serial(), "192.168.1.50:5555");
    EXPECT_EQ(dialog.widgets().status_label->text(), "Connected wirelessly to: 192.168.1.50:5555");
    EXPECT_TRUE(dialog.widgets().disconnect_button->isEnabled());
    EXPECT_EQ(dialog.widgets().disconnect_button->text(), "Disconnect");
    EXPECT_TRUE(dialog.widgets().connect_button->isEnabled());
    EXPECT_EQ(dialog.widgets().connect_button->text(), "Connect Now");
    dialog.close();
}

TEST_F(WirelessDialogTest, TheWindowAnswersWhileAdbHangsAndClosesWithoutWaitingForIt) {
    // The two hangs differ because they end differently. Closing the dialog stops the pairing, so
    // its longer hang is never sat through, whereas the connection runs to its end and
    // waitForDone() below waits for it.
    device.set_switch("connect", "hang 10");
    device.set_switch("pair", "hang 60");
    // Held by pointer so that the dialog can be destroyed in mid-test, while the connect is still
    // running.
    auto dialog = std::make_unique<WirelessConnectionDialog>(nullptr, link, &config);
    type_into(dialog->widgets().connect_ip_edit, "192.168.1.50");
    click(dialog->widgets().connect_button);
    type_into(dialog->widgets().pair_ip_edit, "192.168.1.50");
    type_into(dialog->widgets().pair_port_edit, "37855");
    type_into(dialog->widgets().pair_code_edit, "482913");
    click(dialog->widgets().pair_button);
    EXPECT_EQ(dialog->widgets().connect_button->text(), QString::fromUtf8("Connecting\u2026"));
    EXPECT_FALSE(dialog->widgets().pair_button->isEnabled());
    // Goes on only when both commands are in the call log. Closing earlier could catch a command
    // before it started and would prove nothing about a running one.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return adb_calls(device, "connect").size() + adb_calls(device, "pair").size() == 2;
        },
        5000));

    // A timer set now fires on time while both adb commands hang.
    QElapsedTimer clock;
    // A 50 ms timer can fire in time only if the main thread returns to its event loop. If either
    // adb call blocked that thread, fired_after would stay at -1 or come out far above 300.
    clock.start();
    qint64 fired_after = -1;
    QTimer::singleShot(50, [&] { fired_after = clock.elapsed(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired_after >= 0; }, 2000));
    EXPECT_LT(fired_after, 300);
    EXPECT_FALSE(dialog->widgets().connect_button->isEnabled());

    // Closing returns at once; the pairing is stopped, the connection's answer goes nowhere.
    clock.restart();
    // Closing runs inside the click, so the clock measures all of it. Had the dialog waited for
    // adb, this would take as long as the hang.
    click(dialog->widgets().close_button);
    EXPECT_LT(clock.elapsed(), 300);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return logs.contains("Pairing with 192.168.1.50:37855 stopped"); }, 5000));
    // The dialog is destroyed before the connect ends. waitForDone() then blocks until the
    // background work is over without running events, and the short qWait() delivers whatever that
    // work queued for the main thread. An answer that still reached for the dialog would do so
    // here.
    dialog.reset();
    background_pool().waitForDone();
    QTest::qWait(50);
    // The attempt did run to its end and was logged, yet it opened no box and left the link
    // without a device.
    EXPECT_TRUE(logs.contains("Failed to connect to 192.168.1.50:5555"));
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(link.serial(), std::nullopt);
}

TEST_F(WirelessDialogTest, DisconnectWithACableAttachedShowsTheUsbDevice) {
    // The cable is attached before the wireless connection is made, so the simulated adb still has
    // a device to offer once the wireless one is gone.
    device.use_thor("THOR0001");
    device.set_reachable({"192.168.1.50:5555"});
    driver.answer("OK");
    driver.answer("Yes");
    driver.answer("OK");
    WirelessConnectionDialog dialog(nullptr, link, &config);
    type_into(dialog.widgets().connect_ip_edit, "192.168.1.50");
    click(dialog.widgets().connect_button);
    wait_for_boxes(1);
    click(dialog.widgets().disconnect_button);
    wait_for_boxes(3);
    EXPECT_EQ(driver.titles().back(), "Disconnected");
    // The link moves on to the USB device by itself, and the status line follows it. The button
    // stays disabled because it serves wireless devices only.
    EXPECT_EQ(link.serial(), "THOR0001");
    EXPECT_EQ(dialog.widgets().status_label->text(), "Connected via USB: THOR0001");
    EXPECT_EQ(text_colour(dialog.widgets().status_label), QColor(WARNING_COLOUR));
    EXPECT_FALSE(dialog.widgets().disconnect_button->isEnabled());
    // The result tells what happened to the wireless connection. It is Disconnected although the
    // link holds a device again.
    EXPECT_EQ(dialog.result(), WirelessResult::Disconnected);
    dialog.close();
}

TEST_F(WirelessDialogTest, QuestionClosedByWindowManagerActsAsNo) {
    device.set_devices({{"192.168.1.50:5555", "device"}});
    link.set_device("192.168.1.50:5555");
    // Closes the question without pressing either of its buttons.
    driver.answer("close");
    WirelessConnectionDialog dialog(nullptr, link, &config);
    click(dialog.widgets().disconnect_button);
    // No wait is needed: the question opens and is answered within the click, and without a Yes no
    // adb command follows.
    EXPECT_EQ(driver.titles(), std::vector<std::string>{"Disconnect Device?"});
    EXPECT_TRUE(adb_calls(device, "disconnect").empty());
    EXPECT_EQ(link.serial(), "192.168.1.50:5555");
    dialog.close();
    // The dialog is already closed and no step is queued to close it again, so run() has to return
    // here without waiting for the user.
    EXPECT_EQ(dialog.run(), std::nullopt);
}

TEST_F(WirelessDialogTest, ClosingRemembersTheFourAddressesButNeverTheCode) {
    // Two of the keys are stored beforehand: one that the dialog does not own and must keep, and
    // one address that shows stored values are loaded.
    config.save({{"max_fps", 90}, {"wireless_pair_port", "40000"}});
    {
        WirelessConnectionDialog dialog(nullptr, link, &config);
        // Nothing is stored for this port, so the default shows. The pairing port below comes from
        // the settings.
        EXPECT_EQ(dialog.widgets().connect_port_edit->text(), "5555");
        EXPECT_EQ(dialog.widgets().pair_port_edit->text(), "40000");
        type_into(dialog.widgets().connect_ip_edit, " 192.168.1.70 ");
        type_into(dialog.widgets().connect_port_edit, "5556");
        type_into(dialog.widgets().pair_ip_edit, "192.168.1.71");
        // An emptied entry is stored as an empty string and comes back empty in the next dialog.
        // It does not fall back to the earlier 40000.
        type_into(dialog.widgets().pair_port_edit, "");
        type_into(dialog.widgets().pair_code_edit, "135790");
        dialog.close();  // the window's close control
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.run(), std::nullopt);
    }
    Json saved = settings();
    EXPECT_EQ(saved["wireless_connect_ip"], "192.168.1.70");
    EXPECT_EQ(saved["wireless_connect_port"], "5556");
    EXPECT_EQ(saved["wireless_pair_ip"], "192.168.1.71");
    EXPECT_EQ(saved["wireless_pair_port"], "");
    EXPECT_EQ(saved["max_fps"], 90);
    // The five keys are max_fps and the four addresses. A stored code under any name would make
    // six.
    EXPECT_EQ(saved.size(), 5u);
    EXPECT_EQ(read_file(config.path).find("135790"), std::string::npos);
    EXPECT_FALSE(logs.contains("135790"));

    // A second dialog on the same config shows that the stored values are read back, with the code
    // entry empty.
    WirelessConnectionDialog again(nullptr, link, &config);
    EXPECT_EQ(again.widgets().connect_ip_edit->text(), "192.168.1.70");
    EXPECT_EQ(again.widgets().connect_port_edit->text(), "5556");
    EXPECT_EQ(again.widgets().pair_ip_edit->text(), "192.168.1.71");
    EXPECT_EQ(again.widgets().pair_port_edit->text(), "");
    EXPECT_EQ(again.widgets().pair_code_edit->text(), "");
    again.close();
}

TEST_F(WirelessDialogTest, TheStatusLineFollowsTheLinksDevice) {
    struct Case {
        std::optional<std::string> serial;
        QString ip, port, status;
        const char* colour;
        bool can_disconnect;
    };
    const Case cases[] = {
        {"192.168.1.50:41234", "192.168.1.50", "41234",
         "Connected wirelessly to: 192.168.1.50:41234", SUCCESS_COLOUR, true},
        {"THOR0001", "10.0.0.9", "5555", "Connected via USB: THOR0001", WARNING_COLOUR, false},
        {std::nullopt, "10.0.0.9", "5555", "No device connected", MUTED_TEXT_COLOUR, false},
        {"emulator-5554", "10.0.0.9", "5555", "Connected via USB: emulator-5554", WARNING_COLOUR,
         false},
        // Found on the network by name: wireless, but no address to fill in.
        {"adb-THOR0001-x1Y2z3._adb-tls-connect._tcp", "10.0.0.9", "5555",
         "Connected wirelessly to: adb-THOR0001-x1Y2z3._adb-tls-connect._tcp", SUCCESS_COLOUR,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // Each close writes the entries back; every case starts from the same settings.
        config.save({{"wireless_connect_ip", "10.0.0.9"}, {"wireless_connect_port", "5555"}});
        // Set before the dialog is built, so these cases test what the constructor reads from the
        // link. Changes made while the dialog is open are tested after the loop.
        link.set_device(c.serial);
        WirelessConnectionDialog dialog(nullptr, link, &config);
        EXPECT_EQ(dialog.widgets().connect_ip_edit->text(), c.ip);
        EXPECT_EQ(dialog.widgets().connect_port_edit->text(), c.port);
        EXPECT_EQ(dialog.widgets().status_label->text(), c.status);
        EXPECT_EQ(text_colour(dialog.widgets().status_label), QColor(c.colour));
        EXPECT_EQ(dialog.widgets().disconnect_button->isEnabled(), c.can_disconnect);
        dialog.close();
    }

    // A device that comes or goes while the dialog is open (the running program found it) shows
    // at once.
    link.set_device(std::nullopt);
    WirelessConnectionDialog dialog(nullptr, link, &config);
    // No event loop runs between the change and the checks, so the link has to tell the dialog
    // directly, within set_device().
    link.set_device("192.168.1.50:41234");
    EXPECT_EQ(dialog.widgets().status_label->text(), "Connected wirelessly to: 192.168.1.50:41234");
    EXPECT_TRUE(dialog.widgets().disconnect_button->isEnabled());
    link.set_device(std::nullopt);
    EXPECT_EQ(dialog.widgets().status_label->text(), "No device connected");
    EXPECT_FALSE(dialog.widgets().disconnect_button->isEnabled());
    dialog.close();
}

TEST_F(WirelessDialogTest, WindowSizeAndPlace) {
    WirelessConnectionDialog dialog(nullptr, link, &config);
    EXPECT_EQ(dialog.windowTitle(), "Wireless Connection Setup");
    EXPECT_EQ(dialog.size(), QSize(600, 680));
    // The width is fixed at 600, since minimum and maximum agree, while the height may shrink from
    // 680 to 580.
    EXPECT_EQ(dialog.minimumSize(), QSize(600, 580));
    EXPECT_EQ(dialog.maximumWidth(), 600);
    const QRect screen = dialog.screen()->geometry();
    // The window is centred, and 300 and 340 are half of its 600 by 680. On a 1920 by 1080 screen
    // at the origin that gives (660, 200).
    EXPECT_EQ(dialog.pos(), QPoint(screen.x() + screen.width() / 2 - 300,
                                   screen.y() + screen.height() / 2 - 340));
    EXPECT_TRUE(dialog.isModal());
    // At the default size every button is whole inside the window, none scrolled out of sight.
    QTest::qWait(20);
    // Two checks per button, because the first does not cover the second. A button can lie inside
    // the dialog's rectangle and still be cut off by the scroll area around it; only the visible
    // region shows that.
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        const QRect on_dialog(b->mapTo(&dialog, QPoint(0, 0)), b->size());
        EXPECT_TRUE(dialog.rect().contains(on_dialog)) << b->text().toStdString();
        EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << b->text().toStdString();
    }
    dialog.close();
}

TEST_F(WirelessDialogTest, EntryPointGivesTheDialogsResult) {
    device.set_reachable({"192.168.1.50:5555"});
    driver.answer("OK");
    driver.answer("Yes");
    driver.answer("OK");
    // The handler runs while run_wireless_dialog() below is blocked in the dialog. Its waits run
    // the event loop themselves, which lets the message boxes appear and be answered.
    driver.on_modal<WirelessConnectionDialog>([this](WirelessConnectionDialog* dialog) {
        type_into(dialog->widgets().connect_ip_edit, "192.168.1.50");
        click(dialog->widgets().connect_button);
        wait_for_boxes(1);
        click(dialog->widgets().disconnect_button);
        wait_for_boxes(3);
        click(dialog->widgets().close_button);
    });
    EXPECT_EQ(run_wireless_dialog(nullptr, &link, &config), WirelessResult::Disconnected);
    EXPECT_EQ(driver.titles(), (std::vector<std::string>{"Connection Successful",
                                                         "Disconnect Device?", "Disconnected"}));
}

TEST_F(WirelessDialogTest, WithoutADeviceLinkNothingOpens) {
    // A null link is refused with a log line and no result, before any window is built.
    EXPECT_EQ(run_wireless_dialog(nullptr, nullptr, &config), std::nullopt);
    EXPECT_TRUE(logs.contains("ERROR - Cannot show wireless dialog: no scrcpy_manager provided"));
    EXPECT_TRUE(driver.boxes.empty());
}

TEST_F(WirelessDialogTest, QrViewShowsAScannableCodeOfTheWirelessDebuggingForm) {
    // adb_program() gives an optional, and dereferencing it relies on adb being present in the
    // installation folder.
    QrPairingView view(nullptr, Adb(*link.adb_program()), make_qr_pairing_code());
    // What the window shows, as a camera would see it.
    const QImage shown = view.widgets().code_label->grab().toImage();
    EXPECT_GE(shown.width(), 250);
    // The code is read back from the rendered label rather than from its source image, so scaling,
    // margins and colours on screen count as well.
    EXPECT_EQ(decode_qr(shown), std::vector<std::string>{view.code().text()});
    EXPECT_EQ(view.code().text().rfind("WIFI:T:ADB;S:vexmir-", 0), 0u) << view.code().text();
    // A second view has a code of its own.
    QrPairingView other(nullptr, Adb(*link.adb_program()), make_qr_pairing_code());
    EXPECT_NE(decode_qr(other.widgets().code_label->grab().toImage()), decode_qr(shown));
    // The service name may be logged, the password may not, although both are part of the same
    // code.
    EXPECT_TRUE(logs.contains("Showing QR pairing code for " + view.code().service_name));
    EXPECT_FALSE(logs.contains(view.code().password));
}

TEST_F(WirelessDialogTest, ScannedQrCodePairsConnectsRemembersAndCloses) {
    // Only the connect port is reachable. Success therefore needs the port of the connect service,
    // not that of the pairing service.
    device.set_reachable({"192.168.1.50:37129"});
    // The handheld scans the code shown, then offers the pairing service under its name.
    driver.on_modal<QrPairingView>([this](QrPairingView* view) {
        const auto texts = decode_qr(view->widgets().code_label->grab().toImage());
        ASSERT_EQ(texts.size(), 1u);
        const AdbQrFields scanned = adb_qr_fields(texts.front());
        ASSERT_FALSE(scanned.password.empty()) << texts.front();
        device.set_pair_code(scanned.password);
        // Each line holds a name, a service type and an address, separated by tabs. The pairing
        // service is recognised by the name in the QR code and gives 41235. The connect service
        // has a different name but the same IP address, and gives 37129.
        device.set_mdns_services(
            {scanned.name + "\t_adb-tls-pairing._tcp.\t192.168.1.50:41235",
             "adb-THOR0001-x1Y2z3\t_adb-tls-connect._tcp.\t192.168.1.50:37129"});
    });
    // Nothing here clicks the close button: after a successful scan the dialog has to close
    // itself, or the call below would not return.
    driver.on_modal<WirelessConnectionDialog>(
        [](WirelessConnectionDialog* dialog) { click(dialog->widgets().qr_button); });
    EXPECT_EQ(run_wireless_dialog(nullptr, &link, &config), WirelessResult::Connected);

    // The streamed front() is evaluated only when the expectation fails, that is, when there is at
    // least one title.
    EXPECT_TRUE(driver.boxes.empty()) << driver.titles().front();
    EXPECT_EQ(adb_calls(device, "pair"),
              std::vector<std::vector<std::string>>{{"192.168.1.50:41235"}});
    EXPECT_EQ(adb_calls(device, "connect"),
              std::vector<std::vector<std::string>>{{"192.168.1.50:37129"}});
    EXPECT_EQ(link.serial(), "192.168.1.50:37129");
    EXPECT_EQ(link.connection_mode(), ConnectionMode::Wireless);
    EXPECT_EQ(settings()["wireless_connect_ip"], "192.168.1.50");
    EXPECT_EQ(settings()["wireless_connect_port"], "37129");
    // Reads back the password the simulated device accepted. Its last character is left out of the
    // searches below, and the size check makes sure something remains: an empty string is found in
    // any text, so both checks would fail for no reason.
    const std::string password = read_file(device.state_dir() / "pair_code");
    ASSERT_GT(password.size(), 1u);
    EXPECT_FALSE(logs.contains(password.substr(0, password.size() - 1)));
    EXPECT_EQ(read_file(config.path).find(password.substr(0, password.size() - 1)),
              std::string::npos);
}

TEST_F(WirelessDialogTest, QrPairingCancelledOrRefusedLeavesTheDialogUsable) {
    // Cancel: the search stops, nothing is paired, the dialog goes on.
    driver.on_modal<QrPairingView>(
        [](QrPairingView* view) { click(view->widgets().cancel_button); });
    WirelessConnectionDialog dialog(nullptr, link, &config);
    click(dialog.widgets().qr_button);
    ASSERT_TRUE(QTest::qWaitFor([this] { return logs.contains("QR pairing cancelled"); }, 10000));
    EXPECT_TRUE(driver.boxes.empty());
    // The search calls adb again and again while the view is open. A count that holds still for
    // 100 ms shows that cancelling ended it.
    const size_t calls = device.calls_of("adb").size();
    QTest::qWait(100);
    EXPECT_EQ(device.calls_of("adb").size(), calls);
    EXPECT_EQ(dialog.result(), std::nullopt);

    // Cancel while adb pairs with a handheld that does not answer: the pairing is stopped, not
    // waited for.
    device.set_switch("pair", "hang 60");
    driver.on_modal<QrPairingView>([this](QrPairingView* view) {
        // The service is announced under the name in this view's own code; the search ignores any
        // other name.
        device.set_mdns_services(
            {view->code().service_name + "\t_adb-tls-pairing._tcp\t192.168.1.50:41235"});
        // Cancels only once "adb pair" is really running. The first round never paired, so a call
        // in the log must come from this one.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !adb_calls(device, "pair").empty(); }, 10000));
        click(view->widgets().cancel_button);
    });
    click(dialog.widgets().qr_button);
    // The first cancellation logged the same line, so the count has to reach 2; contains() would
    // be true at once.
    ASSERT_TRUE(QTest::qWaitFor([this] { return logs.count("QR pairing cancelled") == 2; }, 10000));
    EXPECT_TRUE(logs.contains("Pairing with 192.168.1.50:41235 stopped"));
    EXPECT_TRUE(driver.boxes.empty());
    // Without this the next pairing would hang instead of being refused.
    device.clear_switch("pair");

    // A handheld that refuses the password: the pairing failure is shown.
    device.set_pair_code("not-the-qr-password");
    // The handler leaves the view alone. The view has to close on its own when the pairing fails,
    // and the failure box follows.
    driver.on_modal<QrPairingView>([this](QrPairingView* view) {
        device.set_mdns_services(
            {view->code().service_name + "\t_adb-tls-pairing._tcp\t192.168.1.50:41235"});
    });
    click(dialog.widgets().qr_button);
    wait_for_boxes(1);
    ASSERT_EQ(driver.titles(), std::vector<std::string>{"Pairing Failed"});
    EXPECT_EQ(driver.boxes[0].text.rfind("Could not pair with 192.168.1.50:41235\n\n", 0), 0u)
        << driver.boxes[0].text;
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), std::nullopt);
    dialog.close();
}

TEST_F(WirelessDialogTest, ConnectFollowsTheHandheldToItsNewPort) {
    apply_dark_theme();  // as the program has it: the message's font and margins
    config.save({{"wireless_connect_ip", "192.168.1.50"}, {"wireless_connect_port", "37129"}});
    device.set_reachable({"192.168.1.50:41023"});
    device.set_mdns_services({"adb-OTHER-1\t_adb-tls-connect._tcp\t192.168.1.60:41023",
                              "adb-THOR0001-x1Y2z3\t_adb-tls-connect._tcp.\t192.168.1.50:41023"});
    WirelessConnectionDialog dialog(nullptr, link, &config);
    click(dialog.widgets().connect_button);
    wait_for_boxes(1);
    ASSERT_EQ(driver.titles(), std::vector<std::string>{"Connection Successful"});
    EXPECT_EQ(driver.boxes[0].text.rfind("Successfully connected to 192.168.1.50:41023\n", 0), 0u);
    EXPECT_TRUE(driver.boxes[0].text_fits) << driver.boxes[0].geometry.width();
    // The order matters: the address in the entries is tried first, and the network is consulted
    // only after it has failed.
    EXPECT_EQ(adb_calls(device, "connect"), (std::vector<std::vector<std::string>>{
                                                {"192.168.1.50:37129"}, {"192.168.1.50:41023"}}));
    EXPECT_EQ(link.serial(), "192.168.1.50:41023");
    // The new port is written into the entry, so closing the dialog stores it for the next time.
    EXPECT_EQ(dialog.widgets().connect_port_edit->text(), "41023");
    dialog.close();

    // Not offered on the network: the typed address fails as before, tried once.
    link.set_device(std::nullopt);
    device.set_devices({});
    device.set_mdns_services({});
    WirelessConnectionDialog again(nullptr, link, &config);
    // The first dialog stored 41023 when it closed, so the old port has to be typed again to
    // repeat the failure.
    type_into(again.widgets().connect_port_edit, "37129");
    click(again.widgets().connect_button);
    wait_for_boxes(2);
    EXPECT_EQ(driver.titles().back(), "Connection Failed");
    EXPECT_EQ(again.widgets().connect_port_edit->text(), "37129");
    // Three in all: two from the first dialog and a single one from this one, since no service
    // offered a second address to try.
    EXPECT_EQ(adb_calls(device, "connect").size(), 3u);
    again.close();
}

TEST_F(WirelessDialogTest, QrPairingWithAnAdbTooOldSaysSoAndTypedPairingStays) {
    // This adb is too old for typed pairing as well, which needs 30, but the box names 31, the
    // version that QR pairing needs.
    device.set_adb_version("29.0.6-debian");
    device.set_pair_code("482913");
    WirelessConnectionDialog dialog(nullptr, link, &config);
    click(dialog.widgets().qr_button);
    wait_for_boxes(1);
    ASSERT_EQ(driver.titles(), std::vector<std::string>{"QR Pairing Unavailable"});
    EXPECT_NE(driver.boxes[0].text.find("platform-tools 31 or newer; this adb is 29.0.6-debian"),
              std::string::npos)
        << driver.boxes[0].text;
    // The version is checked before the search starts, so adb is never asked for services.
    EXPECT_TRUE(adb_calls(device, "mdns").empty());
    // The typed pairing stays at hand.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.widgets().pair_button->isEnabled());
    EXPECT_TRUE(dialog.widgets().pair_code_edit->isEnabled());
    dialog.close();
}

// A connection made in the dialog becomes the device the launcher mirrors: once the dialog
// closes, the mirror windows start on it and the status line says so. The simulated scrcpy draws
// its windows on a private X server.
class LauncherConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A stored scale: the screen's size changes nothing here.
        write_file(folder / "config" / "config.json",
                   R"({"discord_audio_routing": false, "global_scale": 0.6})");
        // The model and both displays are set before the launcher exists, so it finds them from
        // its first look at the device.
        device.set_property("ro.product.model", "AYN Thor");
        device.set_displays({{"0", 1920, 1080}, {"4", 1240, 1080}});
        device.set_reachable({"192.168.1.50:5555"});
        // Built here rather than in a member initialiser, since the settings file and the
        // simulated device have to be ready first.
        launcher = std::make_unique<Launcher>(make_dock_manager(DockKind::Floating));
        panel = &launcher->open_control_panel();
    }
    void TearDown() override {
        // stop() only begins the shutdown. The wait runs the event loop until it is complete,
        // while the simulated device and the folder still exist.
        launcher->stop();
        EXPECT_TRUE(QTest::qWaitFor([this] { return launcher->stopped(); }, 10000));
    }

    // Runs the event loop until no mirror start runs.
    void settle() {
        // This is also true when no start was ever begun, so it has to be called after the action
        // that triggers one.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !launcher->session().starting(); }, 20000));
    }
    // Handles pending events first, so a status change that is still queued reaches the label
    // before it is read.
    QString status() {
        QCoreApplication::processEvents();
        return panel->widgets().status_label->text();
    }

    // Opens the dialog through the launcher, connects and closes it. The box count is taken first
    // because a test may call this more than once, and boxes from earlier rounds must not end the
    // wait.
    void connect_in_dialog() {
        const size_t boxes = driver.boxes.size();
        driver.on_modal<WirelessConnectionDialog>([this, boxes](WirelessConnectionDialog* dialog) {
            type_into(dialog->widgets().connect_ip_edit, "192.168.1.50");
            click(dialog->widgets().connect_button);
            ASSERT_TRUE(QTest::qWaitFor([&] { return driver.boxes.size() > boxes; }, 20000));
            click(dialog->widgets().close_button);
        });
        // Blocks until the handler has closed the dialog, so the launcher has taken the result in
        // when this returns.
        EXPECT_EQ(launcher->open_wireless_dialog(), WirelessResult::Connected);
        ASSERT_FALSE(driver.titles().empty()) << logs.text();
        EXPECT_EQ(driver.titles().back(), "Connection Successful");
    }

    XSession x{false};
    InstallFolder folder;
    SimulatedDevice device;
    ModalDriver driver;
    LogCapture logs;
    std::unique_ptr<Launcher> launcher;
    // Not owned: it points to the panel of the present launcher and has to be fetched again
    // whenever the launcher is replaced.
    ControlPanel* panel = nullptr;
};

TEST_F(LauncherConnectionTest, ConnectionMadeInTheDialogStartsTheMirrors) {
    connect_in_dialog();
    // The address stored when the dialog closed is visible in the launcher's own settings, so the
    // launcher does not work on an outdated copy.
    EXPECT_EQ(launcher->settings().get("wireless_connect_ip"), "192.168.1.50");
    EXPECT_EQ(launcher->device_serial(), "192.168.1.50:5555");
    settle();
    // A pid of 0 means that no mirror runs for that screen.
    EXPECT_NE(launcher->session().pid(Screen::Top), 0);
    EXPECT_NE(launcher->session().pid(Screen::Bottom), 0);
    EXPECT_EQ(status(), "Connected to 192.168.1.50:5555");
    EXPECT_EQ(panel->status_timer()->interval(), 5000);
    std::vector<std::string> displays;
    for (const auto& argv : device.calls_of("scrcpy")) {
        bool on_device = false;
        // An option is read together with the value after it, so the loop stops one short of the
        // end. A display id counts only if "-s" with this serial came earlier in the same call.
        // The result {"0", "4"} also fixes the order of the starts: the top screen first.
        for (size_t i = 1; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-s" && argv[i + 1] == "192.168.1.50:5555") on_device = true;
            if (argv[i] == "--display-id" && on_device) displays.push_back(argv[i + 1]);
        }
    }
    EXPECT_EQ(displays, (std::vector<std::string>{"0", "4"}));
    EXPECT_TRUE(logs.contains("Processing dialog connection: 192.168.1.50:5555"));
}

TEST_F(LauncherConnectionTest, FailedStartIsReportedOnTheStatusLine) {
    // Makes the scrcpy runs that open a mirror end with exit code 1 and this error text.
    device.set_switch("scrcpy-mirror", "exit 1\nstderr ERROR: Could not open video stream");
    connect_in_dialog();
    // Waits for the text rather than with settle(), because the launcher tries again after a
    // failure and the state between two starts does not last.
    ASSERT_TRUE(QTest::qWaitFor([this] { return status().startsWith("Failed: "); }, 20000))
        << status().toStdString();
    EXPECT_TRUE(status().contains("ERROR: Could not open video stream")) << status().toStdString();
    // The one-second delay belongs to the first failure, so the status has to be read soon after
    // it appears.
    EXPECT_TRUE(status().endsWith("Trying again in 1 s...")) << status().toStdString();
    EXPECT_EQ(panel->widgets().status_label->styleSheet(),
              QString("color: %1;").arg(DANGER_COLOUR));
    EXPECT_TRUE(logs.contains("ERROR - Failed to start scrcpy: "));
}

TEST_F(LauncherConnectionTest, NothingStartsWithoutAConnection) {
    driver.on_modal<WirelessConnectionDialog>(
        [](WirelessConnectionDialog* dialog) { click(dialog->widgets().close_button); });
    EXPECT_EQ(launcher->open_wireless_dialog(), std::nullopt);
    // Gives a start that was merely delayed the time to show itself.
    QTest::qWait(300);
    EXPECT_FALSE(launcher->session().starting());
    // Calls of scrcpy for other purposes are allowed; only a run with "--display-id" would open a
    // mirror.
    for (const auto& argv : device.calls_of("scrcpy"))
        EXPECT_EQ(std::find(argv.begin(), argv.end(), "--display-id"), argv.end());
}

// Mirror starts in the call log on a device: the display ids of every scrcpy run with -s serial
// that opens a window.
std::vector<std::string> mirrored_on(const SimulatedDevice& device, const std::string& serial) {
    std::vector<std::string> displays;
    for (const auto& argv : device.calls_of("scrcpy")) {
        bool on_device = false;
        // The serial has to come before the display id in the same call: "scrcpy -s THOR0001
        // --display-id 4" adds "4" for THOR0001 and nothing for any other serial.
        for (size_t i = 1; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-s" && argv[i + 1] == serial) on_device = true;
            if (argv[i] == "--display-id" && on_device) displays.push_back(argv[i + 1]);
        }
    }
    return displays;
}

// Disconnect in the dialog while the mirrors run on the wireless link. With a cable attached,
// the USB device takes over; without one, the handheld is not connected again behind the
// user's back, although the network would reach it.
TEST_F(LauncherConnectionTest, DisconnectFallsBackToTheCableAndIsOtherwiseFinal) {
    // The round with the cable comes first and ends by replacing the launcher, so the second round
    // starts with no device at all.
    for (const bool cable : {true, false}) {
        SCOPED_TRACE(cable ? "with a cable" : "without a cable");
        if (cable) device.use_thor("THOR0001");
        connect_in_dialog();
        settle();
        // The call log covers both rounds, so the total is not fixed. An even number means that
        // each start opened both screens.
        ASSERT_EQ(mirrored_on(device, "192.168.1.50:5555").size() % 2, 0u);
        ASSERT_NE(launcher->session().pid(Screen::Top), 0);

        // Queued only after connect_in_dialog(), whose success box would otherwise use up the
        // "Yes" meant for the question.
        driver.answer("Yes");
        driver.answer("OK");
        const size_t boxes = driver.boxes.size();
        // The handler runs inside open_wireless_dialog() below, so the locals it refers to are
        // still alive.
        driver.on_modal<WirelessConnectionDialog>([&](WirelessConnectionDialog* dialog) {
            click(dialog->widgets().disconnect_button);
            ASSERT_TRUE(QTest::qWaitFor([&] { return driver.boxes.size() == boxes + 2; }, 20000));
            click(dialog->widgets().close_button);
        });
        EXPECT_EQ(launcher->open_wireless_dialog(), WirelessResult::Disconnected);
        if (cable) {
            EXPECT_EQ(launcher->device_serial(), "THOR0001");
            ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Connected to THOR0001"; }, 20000))
                << status().toStdString();
            // Exactly one start on the cable, with both screens. A second entry of either id would
            // mean that the mirrors were started twice.
            EXPECT_EQ(mirrored_on(device, "THOR0001"), (std::vector<std::string>{"0", "4"}));
            EXPECT_NE(launcher->session().pid(Screen::Top), 0);
            // Back to no cable for the second round.
            launcher->stop();
            ASSERT_TRUE(QTest::qWaitFor([&] { return launcher->stopped(); }, 10000));
            // The device is taken away after the old launcher has stopped, so that launcher does
            // not react to the loss.
            device.set_devices({});
            launcher = std::make_unique<Launcher>(make_dock_manager(DockKind::Floating));
            // The old panel went with the old launcher, so the pointer is renewed before status()
            // uses it again.
            panel = &launcher->open_control_panel();
            continue;
        }
        // The link is gone: the mirrors end, and the recovery looks for a device without
        // reaching for the handheld on the network.
        EXPECT_EQ(launcher->device_serial(), std::nullopt);
        // Ends the mirrors by force, as the simulated ones do not end with the link. The check for
        // a pid other than 0 is essential: kill() with 0 signals the caller's whole process group,
        // which includes the test itself.
        for (Screen screen : {Screen::Top, Screen::Bottom})
            if (qint64 pid = launcher->session().pid(screen))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        // Taken after the connects of both rounds, so only a connect made by the recovery could
        // change it.
        const size_t connects = adb_calls(device, "connect").size();
        // Long enough for the recovery to make attempts; its first one comes about a second after
        // a failure. The address is still reachable throughout, so an unchanged count shows that
        // the launcher did not try it.
        QTest::qWait(5000);
        EXPECT_EQ(adb_calls(device, "connect").size(), connects);
        EXPECT_EQ(launcher->session().pid(Screen::Top), 0);
    }
}

}  // namespace
