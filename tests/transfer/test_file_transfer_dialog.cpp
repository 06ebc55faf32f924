// The file transfer window on the offscreen platform, with the simulated adb serving a real folder
// tree as the device's storage: browsing both panes, transfers with failures and Stop, previews,
// the device pane's actions through the prompt dialogs, and a window closed under running work.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "../gui/dialog_driver.h"
#include "files/file_transfer_dialog.h"
#include "files/file_transfer_prompts.h"
#include "log_capture.h"
#include "simulator.h"
#include "temp_dir.h"
#include "ui_constants.h"
#include "x_session.h"  // wait_until

using namespace vexmir;
using namespace std::chrono_literals;
using test::SimulatedDevice;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

QStringList rows(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text().mid(1);
    return out;
}

class FileTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        apply_dark_theme();  // as the control panel does in the program
        device.use_thor();
        storage = device.storage_dir();
        write(storage / "My Photos" / "beach.png", "not really a png");
        write(storage / "notes.txt", "hello");
        fs::create_directories(storage / "Download");
    }

    void TearDown() override {
        if (window) window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FileTransferThreads::stop_all();
    }

    FileTransferDialog* open(TransferTimeouts timeouts = {}) {
        window = new FileTransferDialog(nullptr, SimulatedDevice::adb_path(), "THOR0001", timeouts);
        window->navigate_local(QString::fromStdString(local.path().string()));
        EXPECT_TRUE(device_listed());
        return window;
    }

    // Waits for the device listing now running to arrive (the "Loading..." row to go).
    bool device_listed() {
        return test::wait_until([&] {
            QTest::qWait(5);
            QListWidget* list = window->device_pane().list();
            return list->count() > 0 && list->item(0)->text() != " Loading...";
        });
    }

    QString status() const { return window->widgets().status_label->text(); }
    // True when the status line is drawn in this colour.
    bool status_in(const char* colour) const {
        return window->widgets().status_label->styleSheet().startsWith(
            QString("color: %1;").arg(colour));
    }
    FilePane& local_pane() const { return window->local_pane(); }
    FilePane& device_pane() const { return window->device_pane(); }
    QListWidget* local_list() const { return local_pane().list(); }
    QListWidget* device_list() const { return device_pane().list(); }
    bool transferring() const { return window->is_transferring(); }

    bool wait_status(const QString& text, std::chrono::milliseconds timeout = 10s) {
        return test::wait_until(
            [&] {
                QTest::qWait(5);
                return status() == text;
            },
            timeout);
    }

    void double_click(QListWidget* list, const QString& row_text) {
        auto found = list->findItems(" " + row_text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << row_text.toStdString();
        emit list->itemDoubleClicked(found.front());
    }

    int adb_calls(const std::string& subcommand) const {
        int n = 0;
        for (const auto& c : device.calls_of("adb"))
            if (c.size() > 3 && c[3] == subcommand) ++n;
        return n;
    }

    SimulatedDevice device;
    fs::path storage;
    test::TempDir local;
    QPointer<FileTransferDialog> window;
};

}  // namespace

TEST_F(FileTransferTest, BrowsesTheDeviceIntoFoldersWithQuotedPaths) {
    write(device.add_volume("1234-ABCD") / "card.txt", "sd");
    device.add_volume("USBSTICK10");
    open();
    EXPECT_EQ(rows(device_list()), (QStringList{"Download/", "My Photos/", "notes.txt  (5.0 B)"}));
    EXPECT_EQ(window->windowTitle(), "File Transfer - Vexmir");
    EXPECT_EQ(window->widgets().push_button->size(),
              QSize(52, 56));  // the theme's button rules do not shrink it

    double_click(device_list(), "My Photos/");
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(device_pane().current_folder(), "/storage/emulated/0/My Photos");
    EXPECT_EQ(device_pane().path_edit()->text(), "/storage/emulated/0/My Photos");
    EXPECT_EQ(rows(device_list()), QStringList{"beach.png  (16.0 B)"});
    auto calls = device.calls_of("adb");
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        std::vector<std::string>{"adb", "-s", "THOR0001", "shell",
                                                 "ls -1pL '/storage/emulated/0/My Photos'"}),
              calls.end());

    // A double click on a file does nothing; "Up" returns; trailing slashes go; "/" stays.
    double_click(device_list(), "beach.png  (16.0 B)");
    EXPECT_EQ(device_pane().current_folder(), "/storage/emulated/0/My Photos");
    test::type_into(device_pane().path_edit(), "/storage/emulated/0/");
    QTest::keyClick(device_pane().path_edit(), Qt::Key_Return);
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(device_pane().path_edit()->text(), "/storage/emulated/0");
    window->navigate_device("///");
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(device_pane().current_folder(), "/");
    const int listings = adb_calls("shell");
    device_pane().go_up();
    EXPECT_EQ(device_pane().current_folder(), "/");
    EXPECT_EQ(adb_calls("shell"), listings);

    // Storage volumes get buttons after the quick paths; one opens the card.
    QPushButton* card = nullptr;
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        for (auto* b : device_pane().quick_buttons())
            if (b->text() == "1234-ABCD") card = b;
        return card != nullptr;
    }));
    QStringList volume_texts;
    for (auto* b : device_pane().quick_buttons()) volume_texts << b->text();
    EXPECT_EQ(volume_texts, (QStringList{"Internal", "Download", "DCIM", "Pictures", "Music",
                                         "Documents", "1234-ABCD", "SD"}));
    test::click(card);
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(device_pane().current_folder(), "/storage/1234-ABCD");
    EXPECT_EQ(rows(device_list()), QStringList{"card.txt  (2.0 B)"});

    // An empty folder and a missing one.
    window->navigate_device("/storage/emulated/0/Download");
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(rows(device_list()), QStringList{"(empty)"});
    window->navigate_device("/storage/emulated/0/gone");
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(rows(device_list()),
              QStringList{"ls: /storage/emulated/0/gone: No such file or directory"});
    EXPECT_TRUE(device_pane().entries().empty());
}

TEST_F(FileTransferTest, UnpluggedDeviceAndLateListings) {
    open();
    // A listing that comes back after the user moved on must not replace the newer folder's.
    device.set_switch("shell-ls", "times 1\nhang 1.5");
    window->navigate_device("/storage/emulated/0/My Photos");
    window->navigate_device("/storage/emulated/0");
    ASSERT_TRUE(device_listed());
    QTest::qWait(2000);
    EXPECT_EQ(rows(device_list()).size(), 3);
    EXPECT_EQ(device_pane().path_edit()->text(), "/storage/emulated/0");

    device.set_devices({});
    window->refresh_device();
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(rows(device_list()), QStringList{"error: device 'THOR0001' not found"});
    EXPECT_TRUE(device_pane().entries().empty());
    device_list()->selectAll();
    EXPECT_TRUE(device_pane().selection().empty());
}

TEST_F(FileTransferTest, LocalPaneListsSortsAndRefusesFiles) {
    write(local / "b.txt", "bb");
    write(local / "A.txt", "a");
    write(local / ".hidden", "");
    fs::create_directories(local / "zeta");
    open();
    EXPECT_EQ(rows(local_list()),
              (QStringList{"zeta/", ".hidden  (0.0 B)", "A.txt  (1.0 B)", "b.txt  (2.0 B)"}));

    const QString file = QString::fromStdString((local / "b.txt").string());
    test::LogCapture logs;
    test::type_into(local_pane().path_edit(), file);
    QTest::keyClick(local_pane().path_edit(), Qt::Key_Return);
    EXPECT_EQ(status(), "Not a directory: " + file);
    EXPECT_TRUE(status_in(DANGER_COLOUR));
    EXPECT_TRUE(logs.contains("FileTransfer [error]: Not a directory: " + file.toStdString()));
    EXPECT_EQ(local_pane().current_folder(), local.path().string());
    EXPECT_EQ(rows(local_list()).size(), 4);

    ASSERT_TRUE(local_pane().select({"A.txt", "b.txt"}));
    EXPECT_EQ(local_pane().selection_label()->text(), "2 selected");
    EXPECT_EQ(window->widgets().preview_info->text(), "Select a file to preview");
    ASSERT_TRUE(local_pane().select({"zeta"}));
    EXPECT_EQ(local_pane().selection_label()->text(), "1 selected");
    EXPECT_EQ(window->widgets().preview_info->text(), "Select a file to preview");

    double_click(local_list(), "zeta/");
    EXPECT_EQ(local_pane().current_folder(), (local / "zeta").string());
    EXPECT_EQ(local_list()->count(), 0);
    local_pane().go_up();
    EXPECT_EQ(local_pane().current_folder(), local.path().string());
}

TEST_F(FileTransferTest, PushStopsAtTheFirstFailureAndLeavesNoPartialFile) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(local / name, std::string(4000, 'x'));
    fs::create_directories(local / "folder");
    write(storage / "b.txt", "the device's own b");
    device.set_switch("push-b.txt", "partial");
    open();

    ASSERT_TRUE(local_pane().select({"folder"}));
    window->push_selected();
    EXPECT_EQ(status(), "No files selected for push");
    EXPECT_TRUE(status_in(WARNING_COLOUR));
    EXPECT_EQ(adb_calls("push"), 0);

    ASSERT_TRUE(local_pane().select({"a.txt", "b.txt", "c.txt", "folder"}));
    window->push_selected();
    EXPECT_TRUE(window->widgets().stop_button->isVisibleTo(window));
    EXPECT_FALSE(window->widgets().push_button->isEnabled());
    ASSERT_TRUE(test::wait_until(
        [&] {
            QTest::qWait(5);
            return !transferring();
        },
        10s));
    EXPECT_TRUE(status().startsWith("Push failed: adb: error: failed to copy"))
        << status().toStdString();
    EXPECT_EQ(read(storage / "a.txt"), std::string(4000, 'x'));
    EXPECT_EQ(read(storage / "b.txt"), "the device's own b");  // a failed push keeps what was there
    EXPECT_FALSE(fs::exists(storage / "c.txt"));
    EXPECT_EQ(adb_calls("push"), 2);
    EXPECT_EQ(names_in(storage),
              (std::vector<std::string>{"Download", "My Photos", "a.txt", "b.txt", "notes.txt"}));
    EXPECT_FALSE(window->widgets().stop_button->isVisibleTo(window));
    EXPECT_TRUE(window->widgets().push_button->isEnabled());
    EXPECT_TRUE(local_pane().selection().empty());
}

TEST_F(FileTransferTest, StopDuringTheSecondFileCancelsTheBatch) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(local / name, std::string(4000, 'y'));
    device.set_switch("push-b.txt", "slow 30");
    open();
    ASSERT_TRUE(local_pane().select({"a.txt", "b.txt", "c.txt"}));
    test::LogCapture logs;
    window->push_selected();
    ASSERT_TRUE(wait_status("Pushing b.txt (2/3)..."));
    // Wait for the half-written copy on the device before stopping.
    ASSERT_TRUE(test::wait_until([&] {
        for (const auto& n : names_in(storage))
            if (n.find("b.txt.part") != std::string::npos && fs::file_size(storage / n) > 0)
                return true;
        return false;
    }));
    test::click(window->widgets().stop_button);
    EXPECT_EQ(status(), "Cancelling...");
    ASSERT_TRUE(wait_status("Cancelled after 1/3 file(s)"));
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return !transferring();
    }));
    EXPECT_EQ(names_in(storage),
              (std::vector<std::string>{"Download", "My Photos", "a.txt", "notes.txt"}));
    EXPECT_EQ(adb_calls("push"), 2);
    EXPECT_TRUE(
        logs.contains("Pushed: " + (local / "a.txt").string() + " -> /storage/emulated/0/a.txt"));
}

TEST_F(FileTransferTest, ATimedOutCopyOrAMissingAdbEndsTheBatch) {
    write(local / "a.txt", std::string(4000, 'a'));
    write(local / "b.txt", "b");
    device.set_switch("push-a.txt", "slow 30");
    TransferTimeouts short_push;
    short_push.push = 700ms;
    open(short_push);
    ASSERT_TRUE(local_pane().select({"a.txt", "b.txt"}));
    window->push_selected();
    ASSERT_TRUE(wait_status("Push timed out: a.txt"));
    EXPECT_EQ(names_in(storage), (std::vector<std::string>{"Download", "My Photos", "notes.txt"}));
    EXPECT_EQ(adb_calls("push"), 1);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    test::LogCapture logs;
    window = new FileTransferDialog(nullptr, "/nonexistent/adb", "THOR0001");
    window->navigate_local(QString::fromStdString(local.path().string()));
    ASSERT_TRUE(local_pane().select({"b.txt"}));
    window->push_selected();
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return status().startsWith("Transfer error: ") && !transferring();
    }));
    EXPECT_TRUE(logs.contains("Transfer error: "));
}

TEST_F(FileTransferTest, PullReplacesAnExistingFileOnlyWhenTheCopySucceeds) {
    write(local / "notes.txt", "old local notes");
    write(storage / "big.bin", std::string(10000, 'z'));
    write(local / "big.bin", "precious");
    open();

    ASSERT_TRUE(device_pane().select({"notes.txt"}));
    window->pull_selected();
    ASSERT_TRUE(wait_status("Pulled 1 file(s) successfully"));
    EXPECT_EQ(read(local / "notes.txt"), "hello");

    // A failing and a stopped pull over an existing file leave it as it was, and no temporary.
    ASSERT_TRUE(device_listed());
    device.set_switch("pull-big.bin", "partial");
    ASSERT_TRUE(device_pane().select({"big.bin"}));
    window->pull_selected();
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return status().startsWith("Pull failed: ");
    }));
    EXPECT_EQ(read(local / "big.bin"), "precious");

    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return !transferring();
    }));
    ASSERT_TRUE(device_listed());
    device.set_switch("pull-big.bin", "slow 30");
    ASSERT_TRUE(device_pane().select({"big.bin", "Download"}));
    window->pull_selected();
    ASSERT_TRUE(wait_status("Pulling big.bin (1/1)..."));
    QTest::qWait(300);
    window->cancel_transfer();
    ASSERT_TRUE(wait_status("Cancelled after 0/1 file(s)"));
    EXPECT_EQ(read(local / "big.bin"), "precious");
    EXPECT_EQ(names_in(local.path()), (std::vector<std::string>{"big.bin", "notes.txt"}));
}

TEST_F(FileTransferTest, ProgressMovesInStepsOfOneFile) {
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"}) write(storage / name, name);
    open();
    std::vector<int> values;
    QObject::connect(window->widgets().progress, &QProgressBar::valueChanged, [&](int v) {
        if (values.empty() || values.back() != v) values.push_back(v);
    });
    ASSERT_TRUE(device_pane().select({"1.txt", "2.txt", "3.txt", "4.txt"}));
    window->pull_selected();
    ASSERT_TRUE(wait_status("Pulled 4 file(s) successfully"));
    EXPECT_EQ(values, (std::vector<int>{0, 250, 500, 750, 1000}));
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"})
        EXPECT_EQ(read(local / name), name);
}

TEST_F(FileTransferTest, FolderRenameAndDeleteOnTheDevice) {
    open();
    test::ModalDriver driver;
    driver.on_modal<InputDialog>([](InputDialog* d) {
        test::type_into(d->findChild<QLineEdit*>(), "  New Stuff  ");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    window->new_folder();
    EXPECT_EQ(status(), "Created New Stuff");
    EXPECT_TRUE(status_in(SUCCESS_COLOUR));
    EXPECT_TRUE(fs::is_directory(storage / "New Stuff"));
    ASSERT_TRUE(device_listed());

    // Blanks only, or the close button, cancel; renaming to the same name runs nothing.
    driver.on_modal<InputDialog>([](InputDialog* d) {
        test::type_into(d->findChild<QLineEdit*>(), "   ");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    const auto before = device.calls_of("adb").size();
    window->new_folder();
    driver.on_modal<InputDialog>([](InputDialog* d) { d->close(); });
    window->new_folder();
    ASSERT_TRUE(device_pane().select({"notes.txt"}));
    driver.on_modal<InputDialog>([](InputDialog* d) {
        EXPECT_NE(d->findChild<QLabel*>()->text().indexOf("New name for 'notes.txt':"), -1);
        test::type_into(d->findChild<QLineEdit*>(), "notes.txt");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    window->rename_selected();
    EXPECT_EQ(device.calls_of("adb").size(), before);

    driver.on_modal<InputDialog>([](InputDialog* d) {
        test::type_into(d->findChild<QLineEdit*>(), "it's notes.txt");
        test::click(d->findChild<QPushButton*>());  // "OK" comes first
    });
    window->rename_selected();
    EXPECT_EQ(status(), "Renamed 'notes.txt' -> 'it's notes.txt'");
    EXPECT_EQ(read(storage / "it's notes.txt"), "hello");
    ASSERT_TRUE(device_listed());

    // Three entries, the first of which fails; declining asks and deletes nothing.
    ASSERT_TRUE(device_pane().select({"Download", "My Photos", "it's notes.txt"}));
    driver.on_modal<ConfirmDialog>([](ConfirmDialog* d) { d->close(); });
    window->delete_selected();
    EXPECT_TRUE(fs::exists(storage / "Download"));

    device.set_switch("shell-rm", "times 1\nexit 1\nstderr rm: Download: Permission denied");
    std::string question;
    driver.on_modal<ConfirmDialog>([&](ConfirmDialog* d) {
        question = d->findChild<QLabel*>()->text().toStdString();
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text() == "Delete") test::click(b);
    });
    test::LogCapture logs;
    window->delete_selected();
    EXPECT_EQ(question, "Permanently delete 3 items from the device?\nThis cannot be undone.");
    EXPECT_EQ(status(), "Delete failed: Download: rm: Download: Permission denied");
    EXPECT_TRUE(
        logs.contains("Device delete errors: ['Download: rm: Download: Permission denied']"));
    EXPECT_TRUE(fs::exists(storage / "Download"));
    EXPECT_FALSE(fs::exists(storage / "My Photos"));
    EXPECT_FALSE(fs::exists(storage / "it's notes.txt"));
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(rows(device_list()), (QStringList{"Download/", "New Stuff/"}));
}

TEST_F(FileTransferTest, PreviewsScaleDownAndNeverLeaveTemporaryFiles) {
    test::TempDir tmp;
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.path().string()));
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(photo.save(QString::fromStdString((local / "photo.PNG").string())));
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(QString::fromStdString((storage / "small.png").string())));
    write(local / "notes.txt", "hello");
    open();

    auto thumb_size = [&]() -> QSize {
        test::wait_until([&] {
            QTest::qWait(5);
            return window->preview_image() && window->preview_image()->width() != 72;
        });
        return window->preview_image() ? window->preview_image()->size() : QSize();
    };
    ASSERT_TRUE(local_pane().select({"photo.PNG"}));
    EXPECT_EQ(thumb_size(), QSize(220, 165));
    ASSERT_TRUE(local_pane().select({"notes.txt"}));
    EXPECT_EQ(window->preview_image()->size(), QSize(72, 72));  // the "text" icon
    EXPECT_EQ(window->widgets().preview_info->text(),
              "notes.txt\n\nSize: 5.0 B\nPath: " +
                  QString::fromStdString((local / "notes.txt").string()));

    ASSERT_TRUE(device_pane().select({"small.png"}));
    EXPECT_EQ(thumb_size(), QSize(100, 50));
    EXPECT_EQ(window->widgets().preview_info->text(),
              "small.png\n\nDevice path: /storage/emulated/0/small.png");

    // A preview that arrives after the selection moved on does not replace the newer one.
    device.set_switch("pull-small.png", "times 1\nhang 1");
    window->clear_preview();
    ASSERT_TRUE(device_pane().select({"small.png"}));
    ASSERT_TRUE(device_pane().select({"notes.txt"}));
    QTest::qWait(1500);
    EXPECT_EQ(window->preview_image()->size(), QSize(72, 72));
    EXPECT_TRUE(window->widgets().preview_info->text().startsWith("notes.txt"));

    // The file vanishes from the device before its preview is pulled.
    fs::remove(storage / "small.png");
    window->clear_preview();
    ASSERT_TRUE(device_pane().select({"small.png"}));
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return window->widgets().thumb_text->text() == "Preview\nfailed";
    }));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    qunsetenv("TMPDIR");
}

TEST_F(FileTransferTest, AClosedWindowDropsLateResultsAndItsAdbChildrenEnd) {
    open();
    device.set_switch("shell-ls", "hang 60");
    window->refresh_device();
    QTest::qWait(200);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    FileTransferThreads::stop_all();  // what quitting the program does
    // No simulated adb of this device is left running.
    const std::string marker = "VEXMIR_SIM_STATE=" + device.state_dir().string();
    for (const auto& proc : fs::directory_iterator("/proc")) {
        if (!std::isdigit(proc.path().filename().string()[0])) continue;
        const std::string environ = read(proc.path() / "environ");
        if (environ.find(marker + '\0') == std::string::npos) continue;
        EXPECT_EQ(read(proc.path() / "cmdline").find("adb"), std::string::npos)
            << read(proc.path() / "cmdline");
    }
}
