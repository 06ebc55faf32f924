// The file transfer window on the offscreen platform, with the simulated adb serving a real folder
// tree as the device's storage: browsing both panes, what a transfer shows (its failures, Stop,
// progress; the copies themselves are test_transfer_batch's), previews, the device pane's actions
// through the prompt dialogs, and a window closed under running work.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "../gui/dialog_driver.h"
#include "files/file_transfer_dialog.h"
#include "files/file_transfer_prompts.h"

#include <fmt/format.h>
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

// Makes the missing parent folders first, since ofstream does not create them, so a test can name
// a nested path straight away. An existing file is emptied and rewritten. Binary mode keeps the
// bytes as given, which matters because the tests compare whole contents and sizes.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, with no error. Comparing with non-empty
// text therefore also proves that the file exists, and a process that ends while /proc is being
// scanned does no harm.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The sort is needed because directory_iterator gives no fixed order, and the expected lists are
// compared element by element. Dot-names are included, so a comparison also catches hidden remains
// of a copy. A missing folder throws.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Answers the question about files already there, ticking "Do this for all" first if asked.
void answer(ConflictDialog* d, const QString& button, bool for_all) {
    // The box has to be ticked before the button, because the click ends the question.
    if (for_all) d->findChild<QCheckBox*>()->setChecked(true);
    // Returns straight after the click, so the loop does not go on over buttons of a dialog that
    // may be closing. Running out of the loop means that no button had that text, which fails the
    // test.
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == button) return test::click(b);
    ADD_FAILURE() << "no button " << button.toStdString();
}

// Drops data onto a pane's list as a drag from elsewhere would; whether the list took it.
bool drop(QListWidget* list, const QMimeData* data) {
    // Drag events of an item view arrive at its viewport, so both are sent there and not to the
    // list. A drop event starts out ignored, so isAccepted() is true only when a handler took it.
    // A refused enter ends the drop, as in a real drag, where no drop follows.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &dropped);
    return dropped.isAccepted();
}

// Row texts start with one extra character, a space, which mid(1) takes off: " notes.txt  (5 B)"
// becomes "notes.txt  (5 B)". Messages shown as rows, such as an adb error, lose it in the same
// way.
QStringList rows(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text().mid(1);
    return out;
}

// Gives each test its own simulated device, a temporary folder for the computer side and at most
// one window at a time. Tests set the device's switches to make a given adb command fail, hang or
// slow down, act on the window, then wait for its status line or lists while events are processed.
class FileTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        apply_dark_theme();  // as the control panel does in the program
        // The device must be chosen before storage_dir() is asked for. The three entries made
        // below are what later listings and counts start from: Download/, My Photos/ and
        // notes.txt.
        device.use_thor();
        storage = device.storage_dir();
        write(storage / "My Photos" / "beach.png", "not really a png");
        write(storage / "notes.txt", "hello");
        fs::create_directories(storage / "Download");
    }

    void TearDown() override {
        // The pointer is null when a test has already destroyed the window, so closing twice
        // cannot happen.
        if (window) window->close();
        // Closing leaves the deletion as a posted event, and no event loop runs here to deliver
        // it. Sending it by hand destroys the window while the simulated device and the temporary
        // folder still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Returns once the first device listing is in, so switches set afterwards do not touch that
    // listing. EXPECT is used because ASSERT needs a function that returns void. The test keeps
    // running after a failure here.
    FileTransferDialog* open(TransferTimeouts timeouts = {}) {
        window = new FileTransferDialog(nullptr, SimulatedDevice::adb_path(), "THOR0001", timeouts);
        window->navigate_local(QString::fromStdString(local.path().string()));
        EXPECT_TRUE(device_listed());
        return window;
    }

    // Waits for the device listing now running to arrive (the "Loading..." row to go).
    bool device_listed() {
        // The listing comes from a background adb run, so the wait has to process events or the
        // result would not reach the list. An empty list counts as arrived, because an empty
        // folder has no rows. The compared text keeps its leading space, as it is read without
        // rows().
        return test::wait_until([&] {
            QTest::qWait(5);
            QListWidget* list = window->device_pane().list();
            return list->count() == 0 || list->item(0)->text() != " Loading...";
        });
    }

    QString status() const { return window->widgets().status_label->text(); }
    // True when the status line is drawn in this colour.
    bool status_in(const char* colour) const {
        // Only the start of the style sheet is compared, so rules after the colour may change
        // freely, but the colour has to stay first.
        return window->widgets().status_label->styleSheet().startsWith(
            QString("color: %1;").arg(colour));
    }
    FilePane& local_pane() const { return window->local_pane(); }
    FilePane& device_pane() const { return window->device_pane(); }
    QListWidget* local_list() const { return local_pane().list(); }
    QListWidget* device_list() const { return device_pane().list(); }
    bool transferring() const { return window->is_transferring(); }

    // Needs the whole text to match, so it suits final messages. For texts with a changing speed
    // or remaining time use wait_status_starting().
    bool wait_status(const QString& text, std::chrono::milliseconds timeout = 10s) {
        return test::wait_until(
            [&] {
                QTest::qWait(5);
                return status() == text;
            },
            timeout);
    }

    // Takes the row as rows() shows it, size included, and puts the leading space back. The signal
    // is emitted directly, with no mouse position involved. A failed ASSERT leaves this helper but
    // not the calling test.
    void double_click(QListWidget* list, const QString& row_text) {
        auto found = list->findItems(" " + row_text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << row_text.toStdString();
        emit list->itemDoubleClicked(found.front());
    }

    // The final status text can appear before the work behind it has wound up, so tests call this
    // after wait_status() and before they start something new. Both flags count: a copy and a
    // folder action are tracked separately.
    bool wait_idle() {
        return test::wait_until([&] {
            QTest::qWait(5);
            return !transferring() && !window->is_device_action_running();
        });
    }

    bool wait_status_starting(const QString& text) {
        return test::wait_until([&] {
            QTest::qWait(5);
            return status().startsWith(text);
        });
    }

    // Command lines of this device's simulated adb processes still running.
    std::vector<std::string> running_adb() const {
        // Reads the Linux process table instead of asking the window, so children that the window
        // has lost track of are found too. The state folder in a process's environment tells this
        // device's adb from those of tests running in parallel.
        std::vector<std::string> found;
        const std::string marker = "VEXMIR_SIM_STATE=" + device.state_dir().string();
        for (const auto& proc : fs::directory_iterator("/proc")) {
            // Processes are the entries of /proc whose names are numbers.
            if (!std::isdigit(proc.path().filename().string()[0])) continue;
            // Variables in environ end with a zero byte. Matching it as well keeps a state folder
            // from also matching a longer path that starts with the same text.
            if (read(proc.path() / "environ").find(marker + '\0') == std::string::npos) continue;
            const std::string cmdline = read(proc.path() / "cmdline");
            if (cmdline.find("adb") != std::string::npos) found.push_back(cmdline);
        }
        return found;
    }

    // Hidden temporary folders of copies in a folder.
    static std::vector<std::string> leftovers_in(const fs::path& dir) {
        // Uses the program's own test for such names, so this helper and the window's clean-up
        // agree on what counts as a leftover.
        std::vector<std::string> found;
        for (const auto& n : names_in(dir))
            if (is_transfer_leftover(n)) found.push_back(n);
        return found;
    }

    // Commands for the device look like {"adb", "-s", "THOR0001", "shell", ...}, so the subcommand
    // is at index 3. The size test skips shorter command lines and keeps the index in range.
    int adb_calls(const std::string& subcommand) const {
        int n = 0;
        for (const auto& c : device.calls_of("adb"))
            if (c.size() > 3 && c[3] == subcommand) ++n;
        return n;
    }

    SimulatedDevice device;
    fs::path storage;
    test::TempDir local;
    // Becomes null by itself when the window is destroyed, which TearDown() and the closing tests
    // depend on.
    QPointer<FileTransferDialog> window;
};

}  // namespace

TEST_F(FileTransferTest, BrowsesTheDeviceIntoFoldersWithQuotedPaths) {
    // The volumes are added before the window opens, so they are there when it looks for them.
    write(device.add_volume("1234-ABCD") / "card.txt", "sd");
    device.add_volume("USBSTICK10");
    open();
    EXPECT_EQ(rows(device_list()), (QStringList{"Download/", "My Photos/", "notes.txt  (5 B)"}));
    EXPECT_EQ(window->windowTitle(), "File Transfer - Vexmir");
    EXPECT_EQ(window->widgets().push_button->size(),
              QSize(52, 56));  // the theme's button rules do not shrink it

    double_click(device_list(), "My Photos/");
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(device_pane().current_folder(), "/storage/emulated/0/My Photos");
    EXPECT_EQ(device_pane().path_edit()->text(), "/storage/emulated/0/My Photos");
    EXPECT_EQ(rows(device_list()), QStringList{"beach.png  (16 B)"});
    // The command goes to the device's shell as one string. Without the single quotes that shell
    // would split "My Photos" at the space and list two wrong paths.
    auto calls = device.calls_of("adb");
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        std::vector<std::string>{"adb", "-s", "THOR0001", "shell",
                                                 "ls -1pLab '/storage/emulated/0/My Photos'"}),
              calls.end());

    // A double click on a file does nothing; "Up" returns; trailing slashes go; "/" stays.
    double_click(device_list(), "beach.png  (16 B)");
    EXPECT_EQ(device_pane().current_folder(), "/storage/emulated/0/My Photos");
    test::type_into(device_pane().path_edit(), "/storage/emulated/0/");
    QTest::keyClick(device_pane().path_edit(), Qt::Key_Return);
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(device_pane().path_edit()->text(), "/storage/emulated/0");
    // Slashes at the end are stripped, but a path made of slashes alone must end as "/" and not as
    // an empty string.
    window->navigate_device("///");
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(device_pane().current_folder(), "/");
    // At the root there is nowhere to go up to, so go_up() must not even list again. The count of
    // shell calls shows that, where the unchanged folder alone would not.
    const int listings = adb_calls("shell");
    device_pane().go_up();
    EXPECT_EQ(device_pane().current_folder(), "/");
    EXPECT_EQ(adb_calls("shell"), listings);

    // Storage volumes get buttons after the quick paths; one opens the card.
    QPushButton* card = nullptr;
    // The volume buttons come from a separate query on the device, which may finish after the
    // folder listing.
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
    EXPECT_EQ(rows(device_list()), QStringList{"card.txt  (2 B)"});

    // An empty folder shows no row, a missing one the device's words.
    window->navigate_device("/storage/emulated/0/Download");
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(rows(device_list()), QStringList{});
    window->navigate_device("/storage/emulated/0/gone");
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(rows(device_list()),
              QStringList{"ls: /storage/emulated/0/gone: No such file or directory"});
    // The error takes up a row but is not an entry, so it cannot be selected, copied or deleted.
    EXPECT_TRUE(device_pane().entries().empty());
}

TEST_F(FileTransferTest, UnpluggedDeviceAndLateListings) {
    open();
    // A listing that comes back after the user moved on must not replace the newer folder's.
    device.set_switch("shell-ls", "times 1\nhang 1.5");
    window->navigate_device("/storage/emulated/0/My Photos");
    window->navigate_device("/storage/emulated/0");
    ASSERT_TRUE(device_listed());
    // Outlasts the 1.5 seconds, so the late listing has had its chance to arrive. Had it been
    // taken, the list would show the one row of My Photos instead of three.
    QTest::qWait(2000);
    EXPECT_EQ(rows(device_list()).size(), 3);
    EXPECT_EQ(device_pane().path_edit()->text(), "/storage/emulated/0");

    device.set_devices({});
    window->refresh_device();
    ASSERT_TRUE(device_listed());
    EXPECT_EQ(rows(device_list()), QStringList{"error: device 'THOR0001' not found"});
    EXPECT_TRUE(device_pane().entries().empty());
    // Even selecting every row must give an empty selection, since the one row is adb's error
    // message.
    device_list()->selectAll();
    EXPECT_TRUE(device_pane().selection().empty());
}

TEST_F(FileTransferTest, LocalPaneListsSortsAndRefusesFiles) {
    write(local / "b.txt", "bb");
    write(local / "A.txt", "a");
    write(local / "_first", "");
    fs::create_directories(local / "zeta");
    open();
    // Folders come first, then names compared without regard to case. Plain byte order would put
    // "A.txt" (65) before "_first" (95). With letters lowered, "a" is 97, so the underscore leads.
    EXPECT_EQ(rows(local_list()),
              (QStringList{"zeta/", "_first  (0 B)", "A.txt  (1 B)", "b.txt  (2 B)"}));

    const QString file = QString::fromStdString((local / "b.txt").string());
    test::LogCapture logs;
    test::type_into(local_pane().path_edit(), file);
    QTest::keyClick(local_pane().path_edit(), Qt::Key_Return);
    // No wait is needed: the computer side is checked at once, without adb.
    EXPECT_EQ(status(), "Not a directory: " + file);
    EXPECT_TRUE(status_in(DANGER_COLOUR));
    EXPECT_TRUE(logs.contains("FileTransfer [error]: Not a directory: " + file.toStdString()));
    // A refused path leaves both the folder and its rows as they were, so the pane keeps showing a
    // folder that exists.
    EXPECT_EQ(local_pane().current_folder(), local.path().string());
    EXPECT_EQ(rows(local_list()).size(), 4);

    ASSERT_TRUE(local_pane().select({"A.txt", "b.txt"}));
    EXPECT_EQ(local_pane().selection_label()->text(), "2 selected");
    // A preview needs exactly one selected file. Two files, or the single folder selected next,
    // leave the hint in place.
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

// Dot-files and dot-folders are one choice for both panes: hidden until "Show hidden files" is
// ticked, then listed on both sides, so that a pushed dot-file is seen arriving. The choice is
// remembered for the next window.
TEST_F(FileTransferTest, HiddenFilesAreOneRememberedChoiceForBothPanes) {
    write(local / ".profile", "export A=1");
    write(local / "visible.txt", "v");
    write(storage / ".config" / "app.ini", "");
    write(storage / ".nomedia", "");
    test::TempDir config;
    ConfigManager settings((config / "config.json").string());
    // Both windows are built on the same settings object, so what the second one shows can only
    // come from what the first one stored. The ASSERT leaves just this lambda.
    auto open_with_settings = [&] {
        window =
            new FileTransferDialog(nullptr, SimulatedDevice::adb_path(), "THOR0001", {}, &settings);
        window->navigate_local(QString::fromStdString(local.path().string()));
        ASSERT_TRUE(device_listed());
    };
    open_with_settings();
    EXPECT_FALSE(window->widgets().show_hidden->isChecked());
    EXPECT_EQ(rows(local_list()), (QStringList{"visible.txt  (1 B)"}));
    EXPECT_EQ(rows(device_list()), (QStringList{"Download/", "My Photos/", "notes.txt  (5 B)"}));

    window->widgets().show_hidden->click();
    // The computer pane is listed again within the click, while the device pane has to ask adb, so
    // its rows are read after this wait.
    ASSERT_TRUE(device_listed());
    EXPECT_TRUE(window->shows_hidden_files());
    EXPECT_EQ(rows(local_list()), (QStringList{".profile  (10 B)", "visible.txt  (1 B)"}));
    EXPECT_EQ(rows(device_list()), (QStringList{".config/", "Download/", "My Photos/",
                                                ".nomedia  (0 B)", "notes.txt  (5 B)"}));
    EXPECT_EQ(settings.get("show_hidden_files"), true);

    ASSERT_TRUE(local_pane().select({".profile"}));
    window->push_selected();
    ASSERT_TRUE(wait_status("Pushed 1 file(s) successfully"));
    // The device folder is listed again after the push. Without this wait the rows could still be
    // the old ones or the loading message.
    ASSERT_TRUE(device_listed());
    EXPECT_TRUE(rows(device_list()).contains(".profile  (10 B)"));

    // The first window is destroyed before the second opens, so the choice has to outlive its
    // window.
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    open_with_settings();
    EXPECT_TRUE(window->widgets().show_hidden->isChecked());
    EXPECT_TRUE(rows(local_list()).contains(".profile  (10 B)"));
}

// A quick button's name wider than the button ends in "…" and fits; the tool tip has the path.
TEST_F(FileTransferTest, QuickButtonNamesAreElidedToTheirButton) {
    open();
    // One name too wide for the button and one that fits, so both shortening and leaving alone are
    // checked.
    for (const QString& name : {QString("sandboxing"), QString("usb")}) {
        local_pane().add_quick_button(name, 64, "/mnt/" + name);
        QPushButton* b = local_pane().quick_buttons().back();
        EXPECT_EQ(b->toolTip(), "/mnt/" + name);
        // Eight pixels of the button's width are kept free of text. The width is measured with the
        // button's own font, so the check holds whatever font the platform supplies.
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width() - 8)
            << b->text().toStdString();
        if (name == "usb")
            EXPECT_EQ(b->text(), "usb");
        else
            EXPECT_TRUE(b->text().startsWith("sand") && b->text().endsWith(QChar(0x2026)))
                << b->text().toStdString();
    }
}

TEST_F(FileTransferTest, APushFailingOrMeetingAFolderKeepsWhatWasThere) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(local / name, std::string(4000, 'x'));
    fs::create_directories(local / "folder");
    write(storage / "b.txt", "the device's own b");
    // Makes the copy of b.txt break off with an error, while a.txt before it goes through.
    device.set_switch("push-b.txt", "partial");
    open();
    // The answers are queued before any push, because a modal question blocks the code that opened
    // it. Two are enough for one question in each of the two pushes below.
    test::ModalDriver driver;  // each handler answers one question
    for (int i = 0; i < 2; ++i)
        driver.on_modal<ConflictDialog>([](ConflictDialog* d) { answer(d, "Replace", true); });

    window->push_selected();
    EXPECT_EQ(status(), "Select file(s) on the computer side first");
    EXPECT_TRUE(status_in(WARNING_COLOUR));

    // A file never takes the place of a device folder of its name, even on Replace.
    write(local / "Download", "a file");
    window->refresh_local();
    ASSERT_TRUE(local_pane().select({"Download"}));
    window->push_selected();
    ASSERT_TRUE(wait_status("0 copied, 1 skipped: a folder of that name is there"));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(fs::is_directory(storage / "Download"));
    // The clash is found before copying, so adb push is not run at all.
    EXPECT_EQ(adb_calls("push"), 0);

    ASSERT_TRUE(local_pane().select({"a.txt", "b.txt", "c.txt", "folder"}));
    window->push_selected();
    // isVisibleTo() asks about the button in relation to its window, so the answer does not depend
    // on the window being on screen.
    EXPECT_TRUE(window->widgets().stop_button->isVisibleTo(window));
    EXPECT_FALSE(window->widgets().push_button->isEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(status().startsWith("Push failed: adb: error: failed to copy '" +
                                    QString::fromStdString((local / "b.txt").string()) + "'"))
        << status().toStdString();
    EXPECT_TRUE(status_in(DANGER_COLOUR));
    // The new copy goes to a hidden temporary folder first and takes the old file's place only
    // when complete. A failed push therefore leaves the device's own b.txt intact.
    EXPECT_EQ(read(storage / "b.txt"), "the device's own b");
    EXPECT_EQ(read(storage / "a.txt"), std::string(4000, 'x'));
    // The first failure ends the batch: a.txt was already delivered and stays, c.txt is not
    // delivered.
    EXPECT_FALSE(fs::exists(storage / "c.txt"));
    EXPECT_TRUE(leftovers_in(storage).empty());
    EXPECT_FALSE(window->widgets().stop_button->isVisibleTo(window));
    EXPECT_TRUE(window->widgets().push_button->isEnabled());
    EXPECT_TRUE(local_pane().selection().empty());
}

TEST_F(FileTransferTest, APullOntoFilesAlreadyThereDoesWhatTheAnswerSays) {
    // Three files are pulled, of which two already exist in the local folder. fresh.txt shows that
    // files without a clash are copied whatever is answered about the others, unless the whole
    // transfer is cancelled.
    write(storage / "IMG_0001.jpg", "new photo");
    write(storage / "notes.txt", "new notes");
    write(storage / "fresh.txt", "fresh");
    const std::vector<std::string> pulled = {"IMG_0001.jpg", "fresh.txt", "notes.txt"};
    // One way of answering and its outcome. An empty answers list stands for closing the question,
    // which cancels the whole transfer. The files map must name every file in the folder, as it is
    // compared whole.
    struct Case {
        std::vector<std::pair<const char*, bool>> answers;  // button, "Do this for all"
        QString status;
        std::map<std::string, std::string> files;  // the local folder afterwards
    };
    // In the fourth case Replace covers the photo alone and Skip covers the notes: with fresh.txt
    // that makes 2 copied and 1 skipped. With "Keep both" the number goes before the extension, so
    // notes.txt arrives as "notes (2).txt".
    const std::vector<Case> cases = {
        {{{"Skip", true}},
         "1 copied, 2 skipped: already there",
         {{"IMG_0001.jpg", "old photo"}, {"fresh.txt", "fresh"}, {"notes.txt", "old notes"}}},
        {{{"Keep both", true}},
         "Pulled 3 file(s) successfully",
         {{"IMG_0001.jpg", "old photo"},
          {"IMG_0001 (2).jpg", "new photo"},
          {"fresh.txt", "fresh"},
          {"notes.txt", "old notes"},
          {"notes (2).txt", "new notes"}}},
        {{{"Replace", true}},
         "Pulled 3 file(s) successfully",
         {{"IMG_0001.jpg", "new photo"}, {"fresh.txt", "fresh"}, {"notes.txt", "new notes"}}},
        {{{"Replace", false}, {"Skip", false}},
         "2 copied, 1 skipped: already there",
         {{"IMG_0001.jpg", "new photo"}, {"fresh.txt", "fresh"}, {"notes.txt", "old notes"}}},
        {{},
         "Cancelled: nothing copied",
         {{"IMG_0001.jpg", "old photo"}, {"notes.txt", "old notes"}}},
    };
    open();
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const fs::path folder = local / std::to_string(c);
        write(folder / "IMG_0001.jpg", "old photo");
        write(folder / "notes.txt", "old notes");
        window->navigate_local(QString::fromStdString(folder.string()));
        std::vector<QString> asked;
        size_t next = 0;
        test::ModalDriver driver;  // each handler answers one question
        // At least one handler is needed, as the case without answers still gets a question:
        // max(1, 0) gives one. The captured locals outlive the modal loop in which the handlers
        // run.
        for (size_t i = 0; i < std::max<size_t>(1, cases[c].answers.size()); ++i)
            driver.on_modal<ConflictDialog>([&](ConflictDialog* d) {
                asked.push_back(d->findChild<QLabel*>()->text());
                if (next == cases[c].answers.size()) {
                    d->close();
                    return;
                }
                // Moves on to the next answer, so a second question in the same transfer gets the
                // second pair.
                const auto [button, for_all] = cases[c].answers[next++];
                answer(d, button, for_all);
            });
        ASSERT_TRUE(device_listed());
        ASSERT_TRUE(device_pane().select(pulled));
        window->pull_selected();
        ASSERT_TRUE(wait_status(cases[c].status)) << status().toStdString();
        ASSERT_TRUE(wait_idle());
        std::map<std::string, std::string> files;
        // Reads whatever is in the folder, hidden names included, so a stray or half-made file
        // fails the comparison as well.
        for (const auto& name : names_in(folder)) files[name] = read(folder / name);
        EXPECT_EQ(files, cases[c].files);
        // Asked once with "Do this for all", else once per file, naming the first first.
        ASSERT_FALSE(asked.empty());
        // The count in the question covers just the files that clash, so it says 2 although 3
        // files are being pulled.
        EXPECT_TRUE(asked.front().startsWith(
            QString("'IMG_0001.jpg' is already in %1.\n2 items of this transfer")
                .arg(QString::fromStdString(folder.string()))))
            << asked.front().toStdString();
        EXPECT_EQ(asked.size(), std::max<size_t>(1, cases[c].answers.size()));
    }

    // Nothing already there: no question at all.
    const fs::path empty = local / "empty";
    fs::create_directories(empty);
    window->navigate_local(QString::fromStdString(empty.string()));
    test::ModalDriver driver;
    bool asked = false;
    // The handler is there for the case that should not occur: an unexpected question is noted and
    // closed, where otherwise it would wait for an answer.
    driver.on_modal<ConflictDialog>([&](ConflictDialog* d) {
        asked = true;
        d->close();
    });
    ASSERT_TRUE(device_listed());
    ASSERT_TRUE(device_pane().select(pulled));
    window->pull_selected();
    ASSERT_TRUE(wait_status("Pulled 3 file(s) successfully"));
    EXPECT_FALSE(asked);
}

TEST_F(FileTransferTest, FolderTreesGoBothWaysWholeAndStopLeavesNothingHalf) {
    // Names that break careless quoting or decoding: an apostrophe, double quotes, blanks, letters
    // outside ASCII, and a hidden file two levels down. Each file's content starts with its own
    // path, so a mix-up between files would show.
    const std::vector<std::string> files = {"it's here.txt", "Ünïcödé/café \"quoted\".txt",
                                            "deep/er/x y.bin", "deep/.hidden"};
    for (const auto& f : files) write(local / "Trip 2024" / f, f + " content");
    // An empty folder adds nothing to the count of 4 files, so it is checked separately in both
    // directions.
    fs::create_directories(local / "Trip 2024" / "empty");
    open();
    ASSERT_TRUE(local_pane().select({"Trip 2024"}));
    window->push_selected();
    ASSERT_TRUE(wait_status("Pushed 4 file(s) successfully"));
    ASSERT_TRUE(wait_idle());
    for (const auto& f : files) EXPECT_EQ(read(storage / "Trip 2024" / f), f + " content") << f;
    EXPECT_TRUE(fs::is_directory(storage / "Trip 2024" / "empty"));
    // The tree goes over in a single adb run, not one run per file.
    EXPECT_EQ(adb_calls("push"), 1);

    // Back into another folder, dragged from the device pane onto the computer's.
    const fs::path back = local / "back";
    fs::create_directories(back);
    window->navigate_local(QString::fromStdString(back.string()));
    ASSERT_TRUE(device_listed());
    ASSERT_TRUE(device_pane().select({"Trip 2024"}));
    // The drag data is destroyed at the end of this statement, so the pane has to take what it
    // needs from it during the drop.
    drop(local_list(), std::unique_ptr<QMimeData>(device_pane().drag_data()).get());
    ASSERT_TRUE(wait_status("Pulled 4 file(s) successfully"));
    ASSERT_TRUE(wait_idle());
    for (const auto& f : files) EXPECT_EQ(read(back / "Trip 2024" / f), f + " content") << f;
    EXPECT_TRUE(fs::is_directory(back / "Trip 2024" / "empty"));

    // The same folder again merges: only the files already there are asked about.
    write(local / "Trip 2024" / "deep" / "new.txt", "new");
    window->navigate_local(QString::fromStdString(local.path().string()));
    test::ModalDriver driver;
    // One answer covers the four files already on the device. new.txt has no counterpart there and
    // keeps its name, which makes 5 files pushed.
    driver.on_modal<ConflictDialog>([](ConflictDialog* d) { answer(d, "Keep both", true); });
    ASSERT_TRUE(local_pane().select({"Trip 2024"}));
    window->push_selected();
    ASSERT_TRUE(wait_status("Pushed 5 file(s) successfully"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(read(storage / "Trip 2024" / "deep" / "new.txt"), "new");
    EXPECT_EQ(read(storage / "Trip 2024" / "deep" / "er" / "x y (2).bin"),
              "deep/er/x y.bin content");
    EXPECT_EQ(read(storage / "Trip 2024" / "it's here (2).txt"), "it's here.txt content");

    // Stopped in the middle of a folder: nothing of it stays, neither half a file nor the
    // hidden folder it went to first.
    fs::remove_all(storage / "Trip 2024");
    device.set_switch("push", "slow 30");
    ASSERT_TRUE(device_listed());
    ASSERT_TRUE(local_pane().select({"Trip 2024"}));
    window->push_selected();
    // The two counts differ on purpose: (1/1) counts the selected items, here one folder, while
    // the cancel message counts the 5 files inside it.
    ASSERT_TRUE(wait_status_starting("Pushing Trip 2024 (1/1)... "));
    window->cancel_transfer();
    ASSERT_TRUE(wait_status("Cancelled after 0/5 file(s)"));
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(fs::exists(storage / "Trip 2024"));
    EXPECT_TRUE(leftovers_in(storage).empty());
}

TEST_F(FileTransferTest, FilesDroppedFromTheDesktopArePushed) {
    write(local / "dropped.txt", "dropped");
    write(local / "Album" / "a.png", "png");
    open();
    QMimeData data;
    // A file and a folder together. The folder counts by its contents, one picture, so the total
    // is 2.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((local / "dropped.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString((local / "Album").string()))});
    drop(device_list(), &data);
    ASSERT_TRUE(wait_status("Pushed 2 file(s) successfully"));
    EXPECT_EQ(read(storage / "dropped.txt"), "dropped");
    EXPECT_EQ(read(storage / "Album" / "a.png"), "png");

    // Only local files are taken; the computer pane takes only the device pane's entries.
    QMimeData web;
    web.setUrls({QUrl("https://example.org/x.txt")});
    EXPECT_FALSE(drop(device_list(), &web));
    // The same data that the device pane accepted is refused here, as it lacks what the device
    // pane's own drag carries.
    EXPECT_FALSE(drop(local_list(), &data));
}

TEST_F(FileTransferTest, StopCancelsTheBatchBetweenItsProgressAndItsEnd) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(local / name, std::string(4000, 'y'));
    device.set_switch("push-b.txt", "slow 30");
    open();
    ASSERT_TRUE(local_pane().select({"a.txt", "b.txt", "c.txt"}));
    window->push_selected();
    // Set before push_selected() returns, while the look at the device is still to come, so it can
    // be checked without waiting.
    EXPECT_EQ(status(), "Checking what is already there...");
    // Sizes are for the whole batch in units of 1024 bytes: 3 x 4000 = 12000 bytes is 11.7 KB. The
    // 4000 of a.txt plus half of b.txt make 6000, shown as 5.9 KB.
    ASSERT_TRUE(wait_status_starting("Pushing b.txt (2/3)... 5.9 KB of 11.7 KB"));
    EXPECT_TRUE(status_in(TEXT_COLOUR));
    test::click(window->widgets().stop_button);
    EXPECT_EQ(status(), "Cancelling...");
    ASSERT_TRUE(wait_status("Cancelled after 1/3 file(s)"));
    EXPECT_TRUE(status_in(WARNING_COLOUR));
    // The transfer counts as running until its worker has finished, which can be a little after
    // the message.
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return !transferring();
    }));
    // a.txt was complete and stays. b.txt was half done and c.txt not delivered, so neither may
    // appear, and no hidden folder either, since the list includes dot-names.
    EXPECT_EQ(names_in(storage),
              (std::vector<std::string>{"Download", "My Photos", "a.txt", "notes.txt"}));
    // One push is expected although a.txt had arrived and b.txt was under way, so the files of a
    // batch share an adb run.
    EXPECT_EQ(adb_calls("push"), 1);
}

TEST_F(FileTransferTest, TheBarAndTheStatusLineFollowTheBatch) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(fmt::format("{:02}.txt", i));
        // Sizes run from 100 to 139 bytes, so the files do not weigh the same in the progress.
        write(storage / names.back(), std::string(100 + i, 'n'));
    }
    write(storage / "big.bin", std::string(10000, 'z'));
    open();
    std::vector<int> values;
    // Records the values as they change instead of polling, because small files finish too quickly
    // for a poll to see the steps between.
    QObject::connect(window->widgets().progress, &QProgressBar::valueChanged, [&](int v) {
        if (values.empty() || values.back() != v) values.push_back(v);
    });
    ASSERT_TRUE(device_pane().select(names));
    window->pull_selected();
    ASSERT_TRUE(wait_status("Pulled 40 file(s) successfully"));
    EXPECT_TRUE(status_in(SUCCESS_COLOUR));
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 1000);
    // The bar counts in thousandths of the batch, from 0 to 1000, and must not move backwards when
    // one file ends and the next begins.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    ASSERT_TRUE(wait_idle());

    // Within one large file the bar and the status line follow the bytes that have arrived.
    ASSERT_TRUE(device_listed());
    // The copy stops after 5000 of 10000 bytes and stays there, which gives fixed values to check:
    // 4.9 KB of 9.8 KB, and 500 on the bar.
    device.set_switch("pull-big.bin", "stall-after 5000");
    ASSERT_TRUE(device_pane().select({"big.bin"}));
    window->pull_selected();
    ASSERT_TRUE(wait_status_starting("Pulling big.bin (1/1)... 4.9 KB of 9.8 KB, "));
    EXPECT_TRUE(status().endsWith(" left")) << status().toStdString();
    // The bar is waited for separately, so the test does not depend on the text and the bar being
    // updated in the same step.
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return window->widgets().progress->value() == 500;
    }));
    window->cancel_transfer();
    ASSERT_TRUE(wait_status("Cancelled after 0/1 file(s)"));
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(window->widgets().progress->isVisibleTo(window));
}

TEST_F(FileTransferTest, NamesStayAsTheyAreBothWays) {
    // A backslash and a line break would spoil a listing that is split or unescaped wrongly. The
    // third name is 251 + 4 = 255 bytes, the usual limit for a Linux file name, so nothing may be
    // added to it even for a moment.
    const std::vector<std::string> names = {"back\\slash.txt", "two\nlines.txt",
                                            std::string(251, 'L') + ".txt"};
    for (const auto& name : names) write(local / name, name);
    fs::create_directories(local / "back");
    open();
    ASSERT_TRUE(local_pane().select(names));
    window->push_selected();
    ASSERT_TRUE(wait_status("Pushed 3 file(s) successfully"));
    ASSERT_TRUE(wait_idle());
    for (const auto& name : names) EXPECT_EQ(read(storage / name), name);
    ASSERT_TRUE(device_listed());
    // A line break in a name must not turn one file into two entries.
    EXPECT_EQ(device_pane().entries().size(), 6u);  // one entry each, and the three from before

    window->navigate_local(QString::fromStdString((local / "back").string()));
    ASSERT_TRUE(device_pane().select(names));
    window->pull_selected();
    ASSERT_TRUE(wait_status("Pulled 3 file(s) successfully"));
    for (const auto& name : names) EXPECT_EQ(read(local / "back" / name), name);
}

TEST_F(FileTransferTest, UnfinishedCopiesAreRemovedWhenSeenAgain) {
    // Both remains are planted before the window opens, because it is the listing of a folder that
    // finds and removes them.
    write(storage / ".vexmir-0badf00d.part" / "half.bin", "half");
    write(local / ".vexmir-12345678.part" / "half.bin", "half");
    open();
    // The computer's side is cleaned by the time the window is open. The device's side needs
    // another adb run, hence the wait further down.
    EXPECT_TRUE(leftovers_in(local.path()).empty());
    EXPECT_FALSE(local_pane().select({".vexmir-12345678.part"}));
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return leftovers_in(storage).empty();
    }));

    // One that cannot be removed says so where the user looks.
    fs::create_directories(storage / "locked" / ".vexmir-0badf00d.part");
    // Without write permission the folder can still be listed but nothing in it removed. This
    // relies on the tests not running as root, whom these permission bits do not stop.
    fs::permissions(storage / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    window->navigate_device("/storage/emulated/0/locked");
    ASSERT_TRUE(wait_status_starting("Could not remove unfinished copy .vexmir-0badf00d.part: "));
    EXPECT_TRUE(status_in(DANGER_COLOUR));
    // Gives the permission back, so the device's storage can be deleted after the test.
    fs::permissions(storage / "locked", fs::perms::owner_all);
}

TEST_F(FileTransferTest, FolderRenameAndDeleteOnTheDevice) {
    open();
    test::ModalDriver driver;
    // The handler is set up before the call that opens the dialog, as that call does not return
    // until the dialog is answered. The blanks around the name are trimmed: the folder becomes
    // "New Stuff".
    driver.on_modal<InputDialog>([](InputDialog* d) {
        test::type_into(d->findChild<QLineEdit*>(), "  New Stuff  ");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    window->new_folder();
    // The adb run happens on a worker thread; the buttons are busy meanwhile.
    EXPECT_TRUE(window->is_device_action_running());
    EXPECT_FALSE(window->widgets().folder_button->isEnabled());
    EXPECT_FALSE(window->widgets().delete_button->isEnabled());
    ASSERT_TRUE(wait_status("Created New Stuff"));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(window->widgets().folder_button->isEnabled());
    EXPECT_TRUE(status_in(SUCCESS_COLOUR));
    EXPECT_TRUE(fs::is_directory(storage / "New Stuff"));
    ASSERT_TRUE(device_listed());

    // Blanks only, or the close button, cancel; renaming to the same name runs nothing.
    driver.on_modal<InputDialog>([](InputDialog* d) {
        test::type_into(d->findChild<QLineEdit*>(), "   ");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    // The number of adb calls so far. Comparing it after the next dialogs proves that nothing was
    // sent to the device, not even a command that would have had no effect.
    const auto before = device.calls_of("adb").size();
    window->new_folder();
    driver.on_modal<InputDialog>([](InputDialog* d) { d->close(); });
    window->new_folder();
    // The selection stays in place through the cancelled and refused renames below, so it is made
    // once here.
    ASSERT_TRUE(device_pane().select({"notes.txt"}));
    driver.on_modal<InputDialog>([](InputDialog* d) {
        EXPECT_NE(d->findChild<QLabel*>()->text().indexOf("New name for 'notes.txt':"), -1);
        test::type_into(d->findChild<QLineEdit*>(), "notes.txt");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    window->rename_selected();
    EXPECT_EQ(device.calls_of("adb").size(), before);

    // A new name is a name, not a path; none of these reach the device.
    for (const char* bad : {"../escape", "a/b", ".."}) {
        driver.on_modal<InputDialog>([bad](InputDialog* d) {
            test::type_into(d->findChild<QLineEdit*>(), bad);
            QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
        });
        window->rename_selected();
        EXPECT_TRUE(status().startsWith(QString("Invalid name: '%1'").arg(bad)))
            << status().toStdString();
    }
    EXPECT_EQ(device.calls_of("adb").size(), before);

    // Renaming never replaces what is there.
    driver.on_modal<InputDialog>([](InputDialog* d) {
        test::type_into(d->findChild<QLineEdit*>(), "Download");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    window->rename_selected();
    // Whether the name is taken is found out in the background, unlike the checks on the name
    // itself, so this message has to be waited for.
    ASSERT_TRUE(wait_status("A file named 'Download' already exists"));
    EXPECT_TRUE(status_in(DANGER_COLOUR));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(read(storage / "notes.txt"), "hello");
    EXPECT_TRUE(fs::is_directory(storage / "Download"));
    ASSERT_TRUE(device_listed());
    // Selected again, because the listing after the action rebuilt the rows.
    ASSERT_TRUE(device_pane().select({"notes.txt"}));

    driver.on_modal<InputDialog>([](InputDialog* d) {
        // The apostrophe would end a single-quoted shell argument early, so this name also tests
        // the quoting of both rename and, later, delete.
        test::type_into(d->findChild<QLineEdit*>(), "it's notes.txt");
        test::click(d->findChild<QPushButton*>());  // "OK" comes first
    });
    window->rename_selected();
    ASSERT_TRUE(wait_status("Renamed 'notes.txt' -> 'it's notes.txt'"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(read(storage / "it's notes.txt"), "hello");
    ASSERT_TRUE(device_listed());

    // Three entries, the first of which fails; declining asks and deletes nothing.
    ASSERT_TRUE(device_pane().select({"Download", "My Photos", "it's notes.txt"}));
    driver.on_modal<ConfirmDialog>([](ConfirmDialog* d) { d->close(); });
    window->delete_selected();
    EXPECT_TRUE(fs::exists(storage / "Download"));

    // "times 1" lets just the first removal fail, the one of Download. The other two entries are
    // removed normally, which shows that one failure does not stop the rest.
    device.set_switch("shell-rm", "times 1\nexit 1\nstderr rm: Download: Permission denied");
    std::string question;
    // The text is copied out while the dialog exists. It can be checked right after
    // delete_selected(), since that call returns only when the question has been answered.
    driver.on_modal<ConfirmDialog>([&](ConfirmDialog* d) {
        question = d->findChild<QLabel*>()->text().toStdString();
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text() == "Delete") test::click(b);
    });
    test::LogCapture logs;
    window->delete_selected();
    EXPECT_EQ(question, "Permanently delete 3 items from the device?\nThis cannot be undone.");
    ASSERT_TRUE(wait_status("Delete failed: Download: rm: Download: Permission denied"));
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(
        logs.contains("Device delete errors: ['Download: rm: Download: Permission denied']"));
    EXPECT_TRUE(fs::exists(storage / "Download"));
    EXPECT_FALSE(fs::exists(storage / "My Photos"));
    EXPECT_FALSE(fs::exists(storage / "it's notes.txt"));
    ASSERT_TRUE(device_listed());
    // The list is read again after a partly failed delete too, so it shows what is really left.
    EXPECT_EQ(rows(device_list()), (QStringList{"Download/", "New Stuff/"}));
}

TEST_F(FileTransferTest, PreviewsScaleDownAndNeverLeaveTemporaryFiles) {
    test::TempDir tmp;
    // Temporary files now land in a folder of this test's own, so the last check can ask for an
    // empty folder without other programs' files getting in the way.
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.path().string()));
    // Takes the variable away again on every way out of the test, including the early return of a
    // failed ASSERT, so that later tests do not point at a deleted folder.
    struct RestoreTmp {
        ~RestoreTmp() { qunsetenv("TMPDIR"); }
    } restore_tmp;
    // Larger than the preview in both directions. Scaled to a width of 220 it keeps its 4:3 shape:
    // 220 x 3 / 4 = 165. The extension in capitals checks that case does not matter.
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(photo.save(QString::fromStdString((local / "photo.PNG").string())));
    // Smaller than the preview, so it must be shown at its own 100 x 50 and not enlarged.
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(QString::fromStdString((storage / "small.png").string())));
    write(local / "notes.txt", "hello");
    open();

    // Waits until the picture is no longer the 72-pixel icon. An older thumbnail would end the
    // wait at once, so the tests select notes.txt, which shows an icon, between two pictures. On a
    // timeout the size found is returned, and the caller's comparison fails with it.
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
    EXPECT_EQ(
        window->widgets().preview_info->text(),
        "notes.txt\n\nSize: 5 B\nPath: " + QString::fromStdString((local / "notes.txt").string()));

    ASSERT_TRUE(device_pane().select({"small.png"}));
    EXPECT_EQ(thumb_size(), QSize(100, 50));
    EXPECT_EQ(window->widgets().preview_info->text(),
              "small.png\n\nDevice path: /storage/emulated/0/small.png");

    // A newer selection stops the preview in flight: its adb child is killed.
    ASSERT_TRUE(device_pane().select({"notes.txt"}));
    device.set_switch("pull-small.png", "hang 60");
    ASSERT_TRUE(device_pane().select({"small.png"}));
    // The pull must really be running before the selection changes, or there would be no child to
    // stop.
    ASSERT_TRUE(test::wait_until([&] { return !running_adb().empty(); }));
    ASSERT_TRUE(device_pane().select({"notes.txt"}));
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return running_adb().empty();
    }));
    // Leaves time for a result of the killed pull to arrive and wrongly replace the icon.
    QTest::qWait(100);
    EXPECT_EQ(window->preview_image()->size(), QSize(72, 72));
    EXPECT_TRUE(window->widgets().preview_info->text().startsWith("notes.txt"));

    // The file vanishes from the device before its preview is pulled.
    device.clear_switch("pull-small.png");
    // The list is not refreshed, so its row can still be selected though the file is gone.
    fs::remove(storage / "small.png");
    window->clear_preview();
    ASSERT_TRUE(device_pane().select({"small.png"}));
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);
        return window->widgets().thumb_text->text() == "Preview\nfailed";
    }));
    // Checked at the very end, so it covers a preview that worked, one that was killed and one
    // that failed.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(FileTransferTest, AClosedWindowDropsLateResultsAndItsAdbChildrenEnd) {
    write(local / "big.bin", std::string(10000, 'b'));
    open();
    // A push on a link that stopped moving, then a hung listing and a hung folder action.
    device.set_switch("push", "stall-after 10");
    ASSERT_TRUE(local_pane().select({"big.bin"}));
    window->push_selected();
    // The listing may be made to hang only after this point: the push itself first looks at the
    // device folder and would otherwise not get as far as its temporary folder.
    ASSERT_TRUE(test::wait_until([&] {
        QTest::qWait(5);  // the look at the device folder comes first
        return !leftovers_in(storage).empty();
    }));
    device.set_switch("shell-ls", "hang 60");
    device.set_switch("shell-mkdir", "hang 60");
    window->refresh_device();
    test::ModalDriver driver;
    driver.on_modal<InputDialog>([](InputDialog* d) {
        test::type_into(d->findChild<QLineEdit*>(), "new");
        QTest::keyClick(d->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    window->new_folder();
    // The copy, the listing and the new folder's mkdir all wait on adb.
    ASSERT_TRUE(test::wait_until([&] { return running_adb().size() >= 3; }));
    // The window goes at once, and with it every adb child of its work; the program's quitting
    // takes the same way, as the window goes with the panel.
    const auto closing = std::chrono::steady_clock::now();
    // Nothing has finished by now, so closing has to end a copy, a listing and a folder action
    // together. Two of them would hang for 60 seconds, so staying below one second shows that they
    // are not waited for.
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window.isNull());
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
    // No simulated adb of this device is left running; the push's temporary folder stays for
    // the next listing to remove.
    EXPECT_EQ(running_adb(), std::vector<std::string>{});
    // A killed push has no chance to clean up the device, so exactly its one temporary folder is
    // expected.
    EXPECT_EQ(leftovers_in(storage).size(), 1u);

    // When the program quits, the panel's window goes and takes this window with it.
    auto* panel = new QWidget;
    window = new FileTransferDialog(panel, SimulatedDevice::adb_path(), "THOR0001");
    // Listings still hang from the switch set above, so the new window's first listing is sure to
    // be running when the panel goes.
    ASSERT_TRUE(test::wait_until([&] { return !running_adb().empty(); }));
    // A QObject deletes its children, so the window is destroyed here without close() being
    // called. Ending the adb children therefore cannot depend on the window having been closed
    // first.
    delete panel;
    ASSERT_TRUE(window.isNull());
    EXPECT_EQ(running_adb(), std::vector<std::string>{});
}
