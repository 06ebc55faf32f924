// The file transfer window of the installed program, driven as a user drives it: "File Browser"
// on the control panel opens it beside the panel, a click on a device file and on "Pull" starts a
// slow copy into the home folder, and closing the panel while that copy runs ends the program
// with status 0, its adb child killed and the half-written copy removed. A private X server with
// openbox and real pointer events; where to click is measured on identical windows built in this
// process on the same server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>

#include "files/file_transfer_dialog.h"
#include "gui_suite.h"
#include "launcher.h"
#include "panel/control_panel.h"
#include "program_run.h"
#include "stateless.h"
#include "x_session.h"

// Last: Xlib defines names (Bool, Status, None) that Qt headers use.

using namespace vexmir;
using namespace std::chrono_literals;
using test::XId;
namespace fs = std::filesystem;

namespace {

struct Places {
    QPoint file_browser;  // in the panel's client area
    QPoint device_row;    // the device pane's "big.bin" row, in the transfer window's client area
    QPoint pull;
};

void fill_storage(const fs::path& storage) {
    fs::create_directories(storage / "Download");
    std::ofstream(storage / "big.bin", std::ios::binary) << std::string(20000, 'b');
}

Places measure() {
    test::MeasuringFolder folder;
    Places places;
    {
        test::SimulatedDevice device;
        device.use_thor();
        fill_storage(device.storage_dir());
        Launcher launcher(std::make_unique<StatelessDockManager>());
        ControlPanel panel(launcher);
        QCoreApplication::processEvents();
        QWidget* button = panel.widgets().file_browser_button;
        places.file_browser = button->mapTo(panel.window(), button->rect().center());

        auto* files =
            new FileTransferDialog(panel.window(), test::SimulatedDevice::adb_path(), "THOR0001");
        test::wait_until([&] {
            QCoreApplication::processEvents();
            return !files->device_pane()
                        .list()
                        ->findItems(" big.bin", Qt::MatchStartsWith)
                        .isEmpty();
        });
        QListWidgetItem* row =
            files->device_pane().list()->findItems(" big.bin", Qt::MatchStartsWith).front();
        QRect rect = files->device_pane().list()->visualItemRect(row);
        places.device_row = files->device_pane().list()->viewport()->mapTo(files, rect.center());
        places.pull = files->widgets().pull_button->mapTo(
            files, files->widgets().pull_button->rect().center());
        files->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return places;
}

class FileBrowserTest : public test::GuiSuite {};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

TEST_F(FileBrowserTest, APullInFlightEndsWithTheProgramAndLeavesNoPartialFile) {
    test::TempDir home;
    const QByteArray previous_home = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    const Places places = measure();

    test::ProgramRun run("{\"discord_audio_routing\": false}");
    run.device.use_thor("THOR0001");
    fill_storage(run.device.storage_dir());
    run.device.set_switch("pull-big.bin", "slow 60");
    run.start();

    const XId panel = wait_for_client("Vexmir Control Panel");
    ASSERT_NE(panel, 0u) << run.output();
    test::click_at(origin(panel) + places.file_browser);
    const XId files = wait_for_client("File Transfer - Vexmir");
    ASSERT_NE(files, 0u) << run.output();

    // The device listing has arrived once both of its runs are in the call log.
    auto listed = [&] {
        int runs = 0;
        for (const auto& argv : run.device.calls_of("adb"))
            if (argv.size() == 5 && argv[4] == "ls -lab /storage/emulated/0") ++runs;
        return runs > 0;
    };
    ASSERT_TRUE(test::wait_until(listed, 10s));
    QThread::msleep(300);  // a few queue ticks for the rows to be drawn
    test::click_at(origin(files) + places.device_row);
    test::click_at(origin(files) + places.pull);

    // The copy is under way: half of it sits in a hidden temporary folder in the home folder.
    fs::path partial;
    ASSERT_TRUE(test::wait_until(
        [&] {
            std::error_code ec;
            for (const auto& name : names_in(home.path()))
                if (name.rfind(".vexmir-", 0) == 0 &&
                    fs::file_size(home / name / "big.bin", ec) == 10000)
                    partial = home / name;
            return !partial.empty();
        },
        10s))
        << run.output();

    x_->request_close(panel);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(home / "big.bin"));
    const std::string log = run.daily_log();
    EXPECT_NE(
        log.find(" - file_transfer_dialog - INFO - Removed partial file: " + partial.string()),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find(" - ERROR - "), std::string::npos) << log;

    // No simulated adb of this device outlived the program.
    const std::string marker = "VEXMIR_SIM_STATE=" + run.device.state_dir().string() + '\0';
    for (const auto& proc : fs::directory_iterator("/proc")) {
        if (!std::isdigit(proc.path().filename().string()[0])) continue;
        std::ifstream environ(proc.path() / "environ", std::ios::binary);
        std::string env{std::istreambuf_iterator<char>(environ), {}};
        std::ifstream cmdline(proc.path() / "cmdline", std::ios::binary);
        std::string cmd{std::istreambuf_iterator<char>(cmdline), {}};
        if (env.find(marker) != std::string::npos) {
            EXPECT_EQ(cmd.find("adb"), std::string::npos) << cmd;
        }
    }
    qputenv("HOME", previous_home);
}
