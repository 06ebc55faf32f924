// The new-profile dialog and the profile editor driven by typing and clicking: field checks and
// their messages, the flip switch, failing saves, the editor's list, editing in place, deleting,
// "New Profile" from the simulated device, and "Load" with its settings write and restart.

#include <gtest/gtest.h>

#include <stdexcept>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "background.h"
#include "custom_profile_store.h"
#include "device_profile_map.h"
#include "dialog_driver.h"
#include "dialogs/device_profile_dialog.h"
#include "dialogs/device_profile_editor.h"
#include "launcher.h"
#include "log_capture.h"
#include "simulator.h"
#include "ui_constants.h"

using namespace vexmir;
using namespace vexmir::test;
namespace fs = std::filesystem;

namespace {

// Drives both dialogs through their widgets and checks what reaches the user, the save callback,
// the stored JSON and the log. The first half gives the new-profile dialog an in-memory callback
// that can be made to throw, so its checks are seen without a disk. The second half runs the
// editor over a launcher's store in an install folder, with a simulated device to read. Handlers
// for modal dialogs are registered before the click that opens them, and background reads deliver
// their answer while the event loop runs, so those tests wait before they look.
const std::vector<DisplayInfo> TWO_DISPLAYS = {{"0", 1920, 1080}, {"4", 1240, 1080}};

// ---- The new-profile dialog ----

class ProfileDialogTest : public ::testing::Test {
  protected:
    // The callback throws fail_with when it is set and otherwise records the profile in saved. It
    // looks at fail_with on each save, not at opening, so a test can let one dialog fail first and
    // succeed later.
    std::unique_ptr<DeviceProfileDialog> open(const std::string& name = "Odin Z") {
        return std::make_unique<DeviceProfileDialog>(nullptr, name, TWO_DISPLAYS,
                                                     [this](const DeviceProfile& p) {
                                                         if (!fail_with.empty())
                                                             throw std::runtime_error(fail_with);
                                                         saved.push_back(p);
                                                     });
    }

    // Filled in the order of the saves. Tests that open several dialogs and expect one save from
    // each clear it in between, or the size check would count the earlier ones.
    std::vector<DeviceProfile> saved;
    std::string fail_with;
    LogCapture logs;
};

TEST_F(ProfileDialogTest, FieldsAreCheckedInOrderWithTheirMessages) {
    const QString scale_msg = "Default scale must be a positive number (e.g. 0.6).";
    const QString top_msg = "Top screen diagonal must be a positive number.";
    const QString bottom_msg = "Bottom screen diagonal must be a positive number.";
    struct Case {
        QString scale, top, bottom, error;
    };
    // The first bad field decides the message: {"0", "", ""} is wrong in all three fields but
    // names the scale. "inf" and "nan" can be read as numbers by some parsers and must still be
    // refused, as must "6 in" with its trailing text. The last row has an empty error, which marks
    // it as the one to accept, blanks around the numbers included.
    const Case cases[] = {
        {"0", "", "", scale_msg},  // the scale before the diagonals
        {"-1", "6", "3.92", scale_msg}, {"big", "6", "3.92", scale_msg},
        {"", "6", "3.92", scale_msg},   {"inf", "6", "3.92", scale_msg},
        {"0.5", "", "", top_msg},  // both empty: only the top message
        {"0.5", "0", "3.92", top_msg},  {"0.5", "6 in", "3.92", top_msg},
        {"0.5", "6", "-3", bottom_msg}, {"0.5", "6", "nan", bottom_msg},
        {" 0.75 ", " 6 ", "3.92", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale.toStdString() + " / " + c.top.toStdString() + " / " +
                     c.bottom.toStdString());
        saved.clear();
        // A new dialog for each row, so that no message or field text is carried over from the row
        // before.
        auto dialog = open();
        type_into(dialog->widgets().scale_edit, c.scale);
        type_into(dialog->widgets().top_diagonal_edit, c.top);
        type_into(dialog->widgets().bottom_diagonal_edit, c.bottom);
        click(dialog->widgets().save_button);
        EXPECT_EQ(dialog->widgets().error_label->text(), c.error);
        if (c.error.isEmpty()) {
            ASSERT_EQ(saved.size(), 1u);
            // These values belong to the one accepted row, " 0.75 " and " 6 "; another accepted
            // row would need its expected numbers in the table.
            EXPECT_EQ(saved[0].default_ui_scale, 0.75);
            EXPECT_EQ(saved[0].top_screen_size, 6.0);
            EXPECT_FALSE(dialog->isVisible());
            // The dialog is closed by now, so run() has to hand back the saved profile at once; if
            // it waited for another click, the test would hang here.
            EXPECT_EQ(dialog->run(), saved[0]);
        } else {
            EXPECT_TRUE(saved.empty());
            EXPECT_TRUE(dialog->isVisible());
            dialog->close();
        }
    }
}

TEST_F(ProfileDialogTest, StartsFromTheDeviceAndItsFirstTwoDisplays) {
    auto dialog = open("Odin Z");
    EXPECT_EQ(dialog->windowTitle(), "New Device Profile");
    EXPECT_EQ(dialog->widgets().name_label->text(), "Odin Z");
    EXPECT_EQ(dialog->widgets().nickname_edit->text(), "Odin Z");
    EXPECT_EQ(dialog->widgets().scale_edit->text(), "0.5");
    EXPECT_EQ(dialog->widgets().top_diagonal_edit->placeholderText(), "e.g. \"5.5\"");
    EXPECT_EQ(dialog->widgets().top_id_label->text(), "Display ID: 0");
    EXPECT_NE(dialog->widgets().top_id_label->styleSheet().indexOf(MUTED_TEXT_COLOUR), -1);
    EXPECT_EQ(dialog->widgets().slow_check->text().toStdString(), SLOW_DEVICE_TEXT);
    EXPECT_EQ(dialog->widgets().top_resolution_label->text(),
              QString::fromUtf8("1920 \u00d7 1080"));
    EXPECT_EQ(dialog->widgets().bottom_id_label->text(), "Display ID: 4");
    EXPECT_EQ(dialog->widgets().bottom_resolution_label->text(),
              QString::fromUtf8("1240 \u00d7 1080"));
    EXPECT_TRUE(dialog->widgets().error_label->text().isEmpty());
    // Fixed 480 x 580, centred on the screen.
    EXPECT_EQ(dialog->minimumSize(), QSize(480, 580));
    EXPECT_EQ(dialog->maximumSize(), QSize(480, 580));
    // The screen's own offset is added because its geometry need not start at 0,0 on a desktop
    // with several screens. On a 1920 x 1080 screen at the origin the dialog lands at (1920 - 480)
    // / 2 = 720 and (1080 - 580) / 2 = 250.
    const QRect screen = dialog->screen()->geometry();
    EXPECT_EQ(dialog->pos(), QPoint(screen.x() + (screen.width() - 480) / 2,
                                    screen.y() + (screen.height() - 580) / 2));
    EXPECT_TRUE(dialog->isModal());
    // run() has not been called, so opening the dialog is enough to show it and make it the active
    // modal widget.
    EXPECT_EQ(QApplication::activeModalWidget(), dialog.get());
    dialog->close();
}

TEST_F(ProfileDialogTest, FlipExchangesThePanelsButNotTheTypedDiagonals) {
    auto dialog = open("Odin Z");
    type_into(dialog->widgets().top_diagonal_edit, "6");
    type_into(dialog->widgets().bottom_diagonal_edit, "3.92");
    // The diagonals belong to the window positions here: after the flip the typed 6 describes
    // display 4, which is now on top.
    click(dialog->widgets().flip_check);
    EXPECT_EQ(dialog->widgets().top_id_label->text(), "Display ID: 4");
    EXPECT_EQ(dialog->widgets().top_resolution_label->text(),
              QString::fromUtf8("1240 \u00d7 1080"));
    EXPECT_EQ(dialog->widgets().bottom_id_label->text(), "Display ID: 0");
    EXPECT_EQ(dialog->widgets().top_diagonal_edit->text(), "6");
    // A second click must undo the first completely, so that flipping back and forth loses
    // nothing.
    click(dialog->widgets().flip_check);
    EXPECT_EQ(dialog->widgets().top_id_label->text(), "Display ID: 0");
    EXPECT_EQ(dialog->widgets().bottom_diagonal_edit->text(), "3.92");

    click(dialog->widgets().flip_check);
    // The ticked box is saved as a launch delay of 3. The nickname emptied below is saved as an
    // empty string; the device name is filled in when the dialog opens and is not put back on
    // saving.
    click(dialog->widgets().slow_check);
    type_into(dialog->widgets().nickname_edit, "");
    click(dialog->widgets().save_button);
    ASSERT_EQ(saved.size(), 1u);
    // Ids in the device's order; each window's size and diagonal with the display it shows.
    DeviceProfile expected{"Odin Z", "0",  "4", 1240, 1080, 1920, 1080, 6.0,
                           3.92,     true, 3,   0.5,  "",   {},   {}};
    EXPECT_EQ(saved[0], expected);
    EXPECT_EQ(dialog->run(), expected);
    // Reading the profile back resolves its mixed order: the flip sends the stored bottom id, 4,
    // to the top window, where it meets the stored top size 1240 x 1080 and diagonal 6. If the
    // sizes were saved in the order of the ids, each display would get the other's size.
    const ScreenPair shown = arrange_screens(saved[0], false);
    EXPECT_EQ(shown.top, (ScreenSpec{"4", 1240, 1080, 6.0}));
    EXPECT_EQ(shown.bottom, (ScreenSpec{"0", 1920, 1080, 3.92}));
    EXPECT_TRUE(logs.contains("INFO - DeviceProfileDialog: saving new profile 'Odin Z'"));
}

// Typed numbers follow the user's locale; a dot is taken too, and a scale beyond the panel's
// range is refused with a message.
TEST_F(ProfileDialogTest, NumbersFollowTheUsersLocale) {
    // Set before the dialog opens, since the scale field is filled at opening and must already
    // read "0,5".
    const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    auto dialog = open("Odin Z");
    EXPECT_EQ(dialog->widgets().scale_edit->text(), "0,5");
    type_into(dialog->widgets().top_diagonal_edit, "5,5");
    type_into(dialog->widgets().bottom_diagonal_edit, "3.92");
    // 2,6 lies above the allowed range and 0,05 below it, while 1.000,5 is not taken as a number
    // at all. The fields typed above stay valid, so the scale alone causes the refusals.
    for (const char* scale : {"2,6", "0,05", "1.000,5"}) {
        type_into(dialog->widgets().scale_edit, scale);
        click(dialog->widgets().save_button);
        EXPECT_TRUE(saved.empty()) << scale;
        EXPECT_FALSE(dialog->widgets().error_label->text().isEmpty()) << scale;
    }
    // Left by the last text, 1.000,5. Had its dot been read as a thousands separator, the value
    // would be 1000.5 and the message would be the one about the range.
    EXPECT_EQ(dialog->widgets().error_label->text(),
              "Default scale must be a positive number (e.g. 0.6).");
    type_into(dialog->widgets().scale_edit, "2,6");
    click(dialog->widgets().save_button);
    // The bounds in the message are written in the user's locale as well, so they can be typed
    // back as shown.
    EXPECT_EQ(dialog->widgets().error_label->text(), "Default scale must be from 0,3 to 2,5.");
    type_into(dialog->widgets().scale_edit, "0,45");
    click(dialog->widgets().save_button);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].default_ui_scale, 0.45);
    // "5,5" and "3.92" were typed into the same dialog: comma and dot both work, field by field.
    EXPECT_EQ(saved[0].top_screen_size, 5.5);
    EXPECT_EQ(saved[0].bottom_screen_size, 3.92);
}

TEST_F(ProfileDialogTest, NicknameIsTrimmedAndDefaultsToTheDeviceName) {
    for (const auto& [typed, stored] :
         {std::pair<QString, std::string>{"  Odin Z  ", "Odin Z"}, {"  My Odin ", "My Odin"}}) {
        saved.clear();
        auto dialog = open("Odin Z");
        // The first case leaves the field as the dialog filled it and so checks the default; the
        // second types its text and checks the trimming.
        if (typed != "  Odin Z  ") type_into(dialog->widgets().nickname_edit, typed);
        type_into(dialog->widgets().top_diagonal_edit, "6");
        type_into(dialog->widgets().bottom_diagonal_edit, "4");
        click(dialog->widgets().save_button);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].nickname, stored);
        // Neither box was clicked, so the profile gets no launch delay and no flip.
        EXPECT_EQ(saved[0].screen_launch_delay, 0);
        EXPECT_FALSE(saved[0].flipped_screens);
    }
}

TEST_F(ProfileDialogTest, FailingSaveKeepsTheDialogOpenUntilARetryWorks) {
    auto dialog = open();
    fail_with = "cannot write config/custom_profiles.json.tmp";
    type_into(dialog->widgets().top_diagonal_edit, "6");
    type_into(dialog->widgets().bottom_diagonal_edit, "4");
    click(dialog->widgets().save_button);
    EXPECT_EQ(dialog->widgets().error_label->text(),
              "Failed to save: cannot write config/custom_profiles.json.tmp");
    EXPECT_TRUE(logs.contains(
        "ERROR - on_save callback failed: cannot write config/custom_profiles.json.tmp"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->widgets().top_diagonal_edit->text(), "6");

    // The next failure's message replaces the previous one; editing does not clear it.
    type_into(dialog->widgets().scale_edit, "0");
    EXPECT_EQ(dialog->widgets().error_label->text(),
              "Failed to save: cannot write config/custom_profiles.json.tmp");
    // fail_with is still set, so seeing the field's message here shows that the fields are checked
    // before the callback is tried.
    click(dialog->widgets().save_button);
    EXPECT_EQ(dialog->widgets().error_label->text(),
              "Default scale must be a positive number (e.g. 0.6).");

    fail_with.clear();
    type_into(dialog->widgets().scale_edit, "0.6");
    // run() blocks until the dialog closes, so the click is queued beforehand and fires inside its
    // event loop. A direct click before run() would close the dialog first and test the path where
    // the result is already there.
    QTimer::singleShot(0, [&] { click(dialog->widgets().save_button); });
    auto result = dialog->run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->default_ui_scale, 0.6);
    // The failed attempt threw before it could record anything, so the retry accounts for the
    // single entry.
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(ProfileDialogTest, CancelOrCloseGivesNothingAndSavesNothing) {
    for (bool by_close_control : {false, true}) {
        auto dialog = open();
        // Both diagonals are valid, so the profile could have been saved; that nothing is saved is
        // due to the way the dialog is left, not to a refused field.
        type_into(dialog->widgets().top_diagonal_edit, "6");
        type_into(dialog->widgets().bottom_diagonal_edit, "4");
        // Queued before run() for the same reason as the retry click above: the call does not
        // return until the dialog is closed.
        QTimer::singleShot(0, [&] {
            if (by_close_control)
                dialog->close();
            else
                click(dialog->widgets().cancel_button);
        });
        EXPECT_EQ(dialog->run(), std::nullopt);
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_TRUE(saved.empty());
}

// ---- The profile editor ----

std::string store_json(const std::vector<std::pair<std::string, DeviceProfile>>& entries) {
    // An object holds one value per key, so a key given twice would keep the later profile.
    Json object = Json::object();
    for (const auto& [key, profile] : entries) object[key] = profile_to_json(profile);
    return object.dump(4);
}

// Display 0 with 1920 x 1080 and 5.5 is on top, display 4 with 1280 x 720 and 3.5 below. The two
// panels differ in every value, so an exchange or a mix-up shows in a comparison, and the scale of
// 0.7 differs from the new-profile dialog's 0.5.
DeviceProfile custom(const std::string& name, const std::string& nickname, double delay = 0) {
    return DeviceProfile{name, "0",   "4",   1920, 1080,     1280, 720, 5.5,
                         3.5,  false, delay, 0.7,  nickname, {},   {}};
}

// Gives each test its own launcher, whose store the editor works on. Tests put their profiles in
// the file before opening an editor, because its rows are expected to be there as soon as it
// opens.
class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Written before the launcher is made, so that it finds these settings whenever it first
        // reads them.
        write_file(folder / "config" / "config.json", R"({"discord_audio_routing": false})");
        launcher = std::make_unique<Launcher>(make_dock_manager(DockKind::Floating));
    }
    // The launcher's own store object, not a second one over the same file, so the tests and the
    // editor look at the same thing.
    CustomProfileStore& store() { return launcher->custom_profiles(); }
    fs::path store_file() const { return folder / "config" / "custom_profiles.json"; }
    // Writes the file directly, without going through the store, so a test controls its starting
    // content whatever the store's own saving does.
    void write_store(const std::vector<std::pair<std::string, DeviceProfile>>& entries) {
        write_file(store_file(), store_json(entries));
    }
    // Without a launcher the rows have no "Load" button, as there is nothing to restart; the store
    // is the launcher's in both cases.
    std::unique_ptr<DeviceProfileEditorDialog> open(bool with_launcher = true) {
        return std::make_unique<DeviceProfileEditorDialog>(
            nullptr, store(), with_launcher ? launcher.get() : nullptr);
    }
    // Returns a reference into the editor's list. Saving, deleting and adding change that list, so
    // tests look the row up again for each click instead of keeping the reference. An unknown key
    // throws, which fails the test at that point instead of handing back a null row.
    static const DeviceProfileEditorDialog::Row& row(const DeviceProfileEditorDialog& editor,
                                                     const std::string& key) {
        for (const auto& r : editor.rows())
            if (r.key == key) return r;
        throw std::runtime_error("no row " + key);
    }
    // "New Profile" and "Load" of a wireless device read the device in the background, the
    // editor saying so; waits until it is done.
    static void wait_for_reading(const DeviceProfileEditorDialog& editor) {
        // Call this straight after the click. The busy state is checked before any waiting, and
        // once the event loop has run, the answer may have arrived and the button be enabled
        // again.
        EXPECT_FALSE(editor.widgets().new_button->isEnabled());
        EXPECT_EQ(editor.widgets().new_button->text(),
                  QString::fromUtf8("Reading the device\u2026"));
        for (const auto& r : editor.rows()) {
            // An editor opened without a launcher has null here.
            if (r.load) {
                EXPECT_FALSE(r.load->isEnabled()) << r.key;
            }
        }
        // A failed ASSERT leaves this helper but not the test that called it, so the caller's own
        // checks still run after a timeout.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return editor.widgets().new_button->isEnabled(); }, 20000));
        EXPECT_EQ(editor.widgets().new_button->text(), "New Profile");
    }
    // Keeps the order load_all() gives, so comparing with a list checks the places of the profiles
    // as well as their presence.
    std::vector<std::string> stored_keys() {
        std::vector<std::string> keys;
        for (const auto& [key, profile] : store().load_all()) keys.push_back(key);
        return keys;
    }

    InstallFolder folder;
    SimulatedDevice device;
    ModalDriver driver;
    LogCapture logs;
    // Declared last and therefore destroyed first, while the install folder, the simulated device
    // and the log capture still exist.
    std::unique_ptr<Launcher> launcher;
};

TEST_F(EditorTest, WithoutCustomProfilesListsTheTwelveBuiltInRowsWithOnlyLoad) {
    for (bool with_launcher : {true, false}) {
        SCOPED_TRACE(with_launcher ? "with launcher" : "without launcher");
        auto editor = open(with_launcher);
        EXPECT_EQ(editor->windowTitle(), "Edit Device Profiles");
        ASSERT_EQ(editor->rows().size(), 12u);
        for (size_t i = 0; i < 12; ++i) {
            const auto& r = editor->rows()[i];
            // Compared index by index: the editor must show the built-in rows in the order of the
            // table, not merely all of them.
            EXPECT_EQ(r.key, BUILTIN_PROFILES[i].first);
            EXPECT_EQ(r.label->text().toStdString(), BUILTIN_PROFILES[i].second.display_name());
            EXPECT_FALSE(r.custom);
            EXPECT_EQ(r.edit, nullptr);
            EXPECT_EQ(r.remove, nullptr);
            // Where a custom profile has "Edit", a built-in one says why it has none.
            ASSERT_NE(r.builtin_tag, nullptr);
            EXPECT_EQ(r.builtin_tag->text(), "Built-in");
            EXPECT_TRUE(r.builtin_tag->toolTip().startsWith("Built-in profiles cannot be edited"));
            // "Load" saves settings and restarts the mirrors through the launcher, so it is there
            // exactly when a launcher was given.
            EXPECT_EQ(r.load != nullptr, with_launcher);
        }
        EXPECT_EQ(editor->rows()[0].label->text(), "AYN Thor (Built-In)");
        EXPECT_EQ(editor->rows()[8].label->text(), "Retroid Pocket 5");
        EXPECT_FALSE(editor->widgets().form->isVisible());
        EXPECT_FALSE(editor->widgets().save_button->isVisible());
        EXPECT_EQ(editor->widgets().caption_label->text(), "Select a profile above to edit it");
        // Readable: the muted text colour, not the border colour.
        EXPECT_TRUE(editor->widgets().caption_label->styleSheet().startsWith(
            QString("color: %1;").arg(MUTED_TEXT_COLOUR)));
        EXPECT_EQ(editor->widgets().slow_check->text().toStdString(), SLOW_DEVICE_TEXT);
        // The window has its full size while the form is still hidden, so there is room for the
        // form when "Edit" shows it.
        EXPECT_EQ(editor->size(), QSize(520, 780));
        EXPECT_EQ(editor->minimumSize(), QSize(520, 780));
        editor->close();
    }
}

TEST_F(EditorTest, CustomRowsFollowAndOneUnderABuiltInKeyTakesThatPlace) {
    write_store({{"odin_x_0badf00d", custom("Odin X", "  ")},
                 {"rp5_rds", custom("Retroid Pocket 5", "My RP5")}});
    auto editor = open();
    // 12 built-in rows and 2 stored profiles make 13, not 14, because rp5_rds is the key of a
    // built-in row and takes over its place at index 8. The other stored profile comes after the
    // built-in rows, at index 12.
    ASSERT_EQ(editor->rows().size(), 13u);
    const auto& replaced = editor->rows()[8];
    EXPECT_EQ(replaced.key, "rp5_rds");
    EXPECT_TRUE(replaced.custom);
    EXPECT_EQ(replaced.label->text(), "My RP5");
    EXPECT_NE(replaced.edit, nullptr);
    EXPECT_NE(replaced.remove, nullptr);
    const auto& last = editor->rows()[12];
    EXPECT_EQ(last.key, "odin_x_0badf00d");
    EXPECT_EQ(last.label->text(), "Odin X");  // blank nickname: the name

    click(last.edit);
    EXPECT_TRUE(editor->widgets().form->isVisible());
    EXPECT_EQ(editor->widgets().caption_label->text(), "Editing: Odin X");
    EXPECT_EQ(editor->widgets().name_value->text(), "Odin X");
    EXPECT_EQ(editor->widgets().top_size_entry->text(), "5.5");
    EXPECT_EQ(editor->widgets().bottom_size_entry->text(), "3.5");
    EXPECT_EQ(editor->widgets().scale_entry->text(), "0.7");
    EXPECT_EQ(editor->widgets().top_info->text(),
              QString::fromUtf8("ID 0  \u00b7  1920 \u00d7 1080"));
    EXPECT_EQ(editor->widgets().bottom_info->text(),
              QString::fromUtf8("ID 4  \u00b7  1280 \u00d7 720"));
    editor->close();
}

TEST_F(EditorTest, NumbersShowAndReadInTheUsersLocaleAndAreStoredWithADot) {
    write_store({{"odin_x_0badf00d", custom("Odin X", "")}});
    const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    auto editor = open();
    click(row(*editor, "odin_x_0badf00d").edit);
    EXPECT_EQ(editor->widgets().top_size_entry->text(), "5,5");
    EXPECT_EQ(editor->widgets().scale_entry->text(), "0,7");
    type_into(editor->widgets().bottom_size_entry, "3,75");
    // A dot is accepted under the German locale too, next to the comma typed in the line above.
    type_into(editor->widgets().scale_entry, "0.65");
    click(editor->widgets().save_button);
    EXPECT_TRUE(editor->widgets().error_label->text().isEmpty());
    // The raw text is checked, not the loaded profile, because the file must hold the same numbers
    // whatever the user's locale: a comma written here would break the JSON.
    const std::string text = read_file(store_file());
    EXPECT_NE(text.find("\"bottom_screen_size\": 3.75"), std::string::npos);
    EXPECT_NE(text.find("\"default_ui_scale\": 0.65"), std::string::npos);
    editor->close();
}

TEST_F(EditorTest, SavingAnEditKeepsTheKeyThePlaceAndTheExtraOptions) {
    // The delay of 5 and the separate option lists are values the form does not offer as such.
    // They show what a save does with them: the delay becomes the switch's own value and the lists
    // must come through in their order.
    DeviceProfile b = custom("Bee Device", "Bee", 5);
    b.extra_scrcpy_args_top = {"--turn-screen-off"};
    b.extra_scrcpy_args_bottom = {"--no-audio", "--stay-awake"};
    write_store(
        {{"a_00000001", custom("A", "")}, {"b_00000002", b}, {"c_00000003", custom("C", "")}});
    auto editor = open();
    click(row(*editor, "b_00000002").edit);
    EXPECT_EQ(editor->editing_key(), "b_00000002");
    EXPECT_TRUE(editor->widgets().slow_check->isChecked());  // a stored delay of 5 is "slow"
    EXPECT_FALSE(editor->widgets().flipped_check->isChecked());

    type_into(editor->widgets().nickname_entry, "  Busy Bee ");
    // Typed before the flip on purpose, so that the flip has an unsaved value to move.
    type_into(editor->widgets().top_size_entry, "6.1");
    type_into(editor->widgets().scale_entry, " 0.55 ");
    // Flipping moves display 0, with its size and typed diagonal, to the bottom window.
    click(editor->widgets().flipped_check);
    EXPECT_EQ(editor->widgets().top_info->text(),
              QString::fromUtf8("ID 4  \u00b7  1280 \u00d7 720"));
    EXPECT_EQ(editor->widgets().bottom_info->text(),
              QString::fromUtf8("ID 0  \u00b7  1920 \u00d7 1080"));
    // Here the diagonals go along with their displays, unlike in the new-profile dialog, where
    // they stay where they were typed. The unsaved 6.1 follows display 0 to the bottom and the
    // stored 3.5 follows display 4 to the top.
    EXPECT_EQ(editor->widgets().top_size_entry->text(), "3.5");
    EXPECT_EQ(editor->widgets().bottom_size_entry->text(), "6.1");
    click(editor->widgets().save_button);

    EXPECT_TRUE(editor->widgets().error_label->text().isEmpty());
    EXPECT_EQ(stored_keys(), (std::vector<std::string>{"a_00000001", "b_00000002", "c_00000003"}));
    // Starts from the stored profile, so whatever is not changed below, such as the name, the ids
    // and the option lists, has to be the same after the save.
    DeviceProfile expected = b;
    expected.nickname = "Busy Bee";
    expected.default_ui_scale = 0.55;
    expected.flipped_screens = true;  // ids stay as stored, sizes go with their displays
    expected.top_screen_width = 1280;
    expected.top_screen_height = 720;
    expected.bottom_screen_width = 1920;
    expected.bottom_screen_height = 1080;
    expected.top_screen_size = 3.5;
    expected.bottom_screen_size = 6.1;
    // The box was left ticked, but the stored 5 is not kept: a ticked box is saved as 3, as in the
    // new-profile dialog.
    expected.screen_launch_delay = 3;
    // Index 1 checks the place as well: the edited profile stays between its neighbours and is not
    // moved to the end.
    EXPECT_EQ(store().load_all()[1].second, expected);
    EXPECT_EQ(arrange_screens(expected, false).bottom, (ScreenSpec{"0", 1920, 1080, 6.1}));
    EXPECT_TRUE(logs.contains("INFO - Custom profile updated: 'Bee Device'"));
    EXPECT_FALSE(editor->editing_key().has_value());
    EXPECT_FALSE(editor->widgets().form->isVisible());
    EXPECT_EQ(editor->widgets().caption_label->text(), "Select a profile above to edit it");
    EXPECT_EQ(row(*editor, "b_00000002").label->text(), "Busy Bee");
    editor->close();
}

TEST_F(EditorTest, InvalidFieldsAndAVanishedProfileWriteNothing) {
    write_store({{"a_00000001", custom("A", "")}, {"b_00000002", custom("B", "")}});
    // Kept as raw text, so even a rewrite of the same profiles in another layout would count as a
    // change.
    const std::string before = read_file(store_file());
    auto editor = open();
    click(row(*editor, "a_00000001").edit);
    struct Case {
        QString scale, top, bottom, error;
    };
    // The scale again comes before the diagonals, as {"x", "", ""} shows. The example in the
    // message is 0.5 in the editor but 0.6 in the new-profile dialog.
    const Case cases[] = {
        {"0", "6", "4", "Default scale must be a positive number (e.g. 0.5)."},
        {"x", "", "", "Default scale must be a positive number (e.g. 0.5)."},
        {"0.5", "", "4", "Top screen diagonal must be a positive number."},
        {"0.5", "6", "-1", "Bottom screen diagonal must be a positive number."},
    };
    // All cases use the same open form, so each message has to replace the one before it, and a
    // refused save must leave the form ready for the next try.
    for (const Case& c : cases) {
        type_into(editor->widgets().scale_entry, c.scale);
        type_into(editor->widgets().top_size_entry, c.top);
        type_into(editor->widgets().bottom_size_entry, c.bottom);
        click(editor->widgets().save_button);
        EXPECT_EQ(editor->widgets().error_label->text(), c.error);
        EXPECT_EQ(read_file(store_file()), before);
        EXPECT_TRUE(editor->widgets().form->isVisible());
    }

    // Deletes the profile through the store, behind the editor's back: the form is still open on a
    // key that no longer exists.
    ASSERT_TRUE(store().delete_profile("a_00000001"));
    const std::string without_a = read_file(store_file());
    // The last case left a bad diagonal. With all fields valid again the save gets past the field
    // checks and reaches the missing profile, which must be reported and not created anew.
    type_into(editor->widgets().scale_entry, "0.5");
    type_into(editor->widgets().top_size_entry, "6");
    type_into(editor->widgets().bottom_size_entry, "4");
    click(editor->widgets().save_button);
    EXPECT_EQ(editor->widgets().error_label->text(),
              "Profile no longer exists - please refresh the list.");
    EXPECT_EQ(read_file(store_file()), without_a);
    editor->close();
}

TEST_F(EditorTest, DeletingTheEditedProfileLeavesTheFormOthersKeepIt) {
    write_store({{"a_00000001", custom("A", "")}, {"b_00000002", custom("B", "")}});
    auto editor = open();
    click(row(*editor, "b_00000002").edit);
    // Another profile than the one being edited: the list changes, but the open form and its key
    // must survive.
    click(row(*editor, "a_00000001").remove);
    EXPECT_EQ(stored_keys(), std::vector<std::string>{"b_00000002"});
    EXPECT_EQ(editor->rows().size(), 13u);
    EXPECT_TRUE(editor->widgets().form->isVisible());
    EXPECT_EQ(editor->editing_key(), "b_00000002");
    EXPECT_TRUE(logs.contains("INFO - Deleted custom profile: 'A'"));

    // Now the form would be editing a key that is gone, so it is closed and the caption goes back
    // to its starting text.
    click(row(*editor, "b_00000002").remove);
    EXPECT_TRUE(stored_keys().empty());
    EXPECT_EQ(editor->rows().size(), 12u);
    EXPECT_FALSE(editor->widgets().form->isVisible());
    EXPECT_FALSE(editor->editing_key().has_value());
    EXPECT_EQ(editor->widgets().caption_label->text(), "Select a profile above to edit it");
    editor->close();
}

TEST_F(EditorTest, AnUnwritableProfileFileIsReportedAndChangesNothing) {
    write_store({{"a_00000001", custom("A", "")}});
    const std::string before = read_file(store_file());
    auto editor = open();
    // Set after the store file is written and the editor is open, so that the failures come from
    // the editor's own writes. It lasts to the end of the test and covers the delete as well as
    // the save.
    const FileSizeLimit full(1);  // the disk is full
    click(row(*editor, "a_00000001").edit);
    type_into(editor->widgets().nickname_entry, "Renamed");
    click(editor->widgets().save_button);
    // Compares the fixed beginning, 23 characters with the trailing blank; the rest of the message
    // is left open.
    EXPECT_EQ(editor->widgets().error_label->text().left(23), "Failed to save: cannot ");
    EXPECT_TRUE(logs.contains("ERROR - Profile save failed: cannot write"));
    EXPECT_TRUE(editor->widgets().form->isVisible());
    EXPECT_EQ(editor->widgets().nickname_entry->text(), "Renamed");

    click(row(*editor, "a_00000001").remove);
    EXPECT_EQ(editor->widgets().error_label->text().left(25), "Failed to delete: cannot ");
    EXPECT_TRUE(logs.contains("ERROR - Failed to delete custom profile 'A': cannot write"));
    // 12 built-in rows and the one whose delete failed. The row stays because the file still holds
    // the profile, and the form stays because its key is still valid.
    EXPECT_EQ(editor->rows().size(), 13u);
    EXPECT_EQ(read_file(store_file()), before);
    EXPECT_TRUE(editor->widgets().form->isVisible());
    editor->close();
}

TEST_F(EditorTest, LoadOfABuiltInRowRemembersItClearsTheScaleAndRestarts) {
    device.use_thor();
    // The entries for OTHER are there to be left alone. The connected device has a remembered
    // scale but no remembered profile, so the load has to add one entry and remove another.
    launcher->settings().save(
        Json::parse(R"({"discord_audio_routing": false, "device_profiles": {"OTHER": "ayn_thor"},
                        "device_scales": {"THOR0001": 0.7, "OTHER": 0.5}})"));
    launcher->device_link().set_device("THOR0001");
    // No X server here: the restarted mirrors fail at once, which is enough to see the restart.
    device.set_switch("scrcpy-mirror", "exit 1");
    auto editor = open();
    // The log already holds lines from the setup, so the count is taken here. One more line
    // afterwards means that the new profile and the cleared scale go out in a single write.
    const int writes_before = logs.count("Saving config:");
    // This serial is not a wireless address, so the work is done within the click and the checks
    // can follow at once, without wait_for_reading().
    click(row(*editor, "rp5_rds").load);

    EXPECT_EQ(logs.count("Saving config:"), writes_before + 1);
    Json settings = launcher->settings().load();
    EXPECT_EQ(settings["device_profiles"], (Json{{"OTHER", "ayn_thor"}, {"THOR0001", "rp5_rds"}}));
    EXPECT_EQ(settings["device_scales"], (Json{{"OTHER", 0.5}}));
    EXPECT_EQ(settings["discord_audio_routing"], false);
    EXPECT_TRUE(
        logs.contains("INFO - Profile 'Retroid Pocket 5' (key: rp5_rds) saved for THOR0001, scale "
                      "cleared, restarting"));
    // The 0.7 remembered for this device must no longer apply; 0.45 appears nowhere in the
    // settings.
    EXPECT_EQ(launcher->current_scale(), 0.45);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(logs.count("Restarting scrcpy instances..."), 1);
}

TEST_F(EditorTest, LoadWithoutADeviceOrWithUnwritableSettingsChangesNothing) {
    const std::string settings_before = read_file(folder / "config" / "config.json");
    {
        auto editor = open();
        click(row(*editor, "ayn_thor").load);
        // With no device there is no serial to save the profile under. This goes to the log alone:
        // the error label stays empty and the editor stays open.
        EXPECT_TRUE(
            logs.contains("WARNING - _on_load_profile: no active serial, cannot save mapping"));
        EXPECT_TRUE(editor->isVisible());
        EXPECT_TRUE(editor->widgets().error_label->text().isEmpty());
        editor->close();
    }
    launcher->device_link().set_device("THOR0001");
    auto editor = open();
    const double scale_before = launcher->current_scale();
    {
        // The limit is confined to the click, so the rest of the test runs with normal writing.
        const FileSizeLimit full(1);  // the disk is full
        click(row(*editor, "ayn_thor").load);
    }
    EXPECT_TRUE(logs.contains("ERROR - Failed to save device profile mapping: cannot write"));
    EXPECT_TRUE(editor->isVisible());
    // A failed write must stop the load before anything is applied: no new scale, no restart and
    // no closed editor, or the running state would differ from what the settings say.
    EXPECT_EQ(launcher->current_scale(), scale_before);
    EXPECT_EQ(read_file(folder / "config" / "config.json"), settings_before);
    EXPECT_FALSE(logs.contains("Restarting scrcpy instances..."));
    editor->close();
}

TEST_F(EditorTest, NewProfileDescribesTheConnectedDevice) {
    auto editor = open();
    // Nothing attached.
    click(editor->widgets().new_button);
    // Even with nothing attached, the answer comes through the background read, so the message is
    // checked after the wait.
    wait_for_reading(*editor);
    EXPECT_EQ(editor->widgets().error_label->text(), "No device connected.");

    // A device that reports one display cannot fill the dialog's two screens.
    device.set_devices({{"ODZ0001", "device"}});
    device.set_property("ro.product.model", "Odin Z");
    device.set_displays({{"0", 1920, 1080}});
    click(editor->widgets().new_button);
    wait_for_reading(*editor);
    EXPECT_EQ(editor->widgets().error_label->text(),
              "Device ODZ0001 does not have at least 2 active displays.");
    EXPECT_TRUE(logs.contains("ERROR - Device ODZ0001 does not have at least 2 active displays."));

    // The first authorized device is the one described.
    device.set_devices({{"LOCKED01", "unauthorized"}, {"ODZ0001", "device"}});
    // The panels now differ from those of the one-display attempt, so a reading kept from before
    // would show in the bottom resolution.
    device.set_displays({{"0", 1920, 1080}, {"4", 1280, 720}});
    bool opened = false;
    // Registered before the click: the dialog is modal and appears while the event loop runs
    // inside the wait below, where the test itself cannot act on it.
    driver.on_modal<DeviceProfileDialog>([&](DeviceProfileDialog* dialog) {
        opened = true;
        EXPECT_EQ(dialog->parentWidget(), editor.get());
        EXPECT_EQ(dialog->widgets().name_label->text(), "Odin Z");
        EXPECT_EQ(dialog->widgets().bottom_resolution_label->text(),
                  QString::fromUtf8("1280 \u00d7 720"));
        type_into(dialog->widgets().top_diagonal_edit, "5.5");
        type_into(dialog->widgets().bottom_diagonal_edit, "3.9");
        click(dialog->widgets().save_button);
    });
    click(editor->widgets().new_button);
    wait_for_reading(*editor);
    EXPECT_TRUE(opened);
    auto profiles = store().load_all();
    ASSERT_EQ(profiles.size(), 1u);
    // rfind() with position 0 makes this a starts-with check. The key begins with the model name
    // in lower case and an underscore for the blank; the part after it is left open.
    EXPECT_EQ(profiles[0].first.rfind("odin_z_", 0), 0u);
    EXPECT_EQ(
        profiles[0].second,
        (DeviceProfile{
            "Odin Z", "0", "4", 1920, 1080, 1280, 720, 5.5, 3.9, false, 0, 0.5, "Odin Z", {}, {}}));
    ASSERT_EQ(editor->rows().size(), 13u);
    EXPECT_EQ(editor->rows()[12].key, profiles[0].first);
    // The earlier message stays.
    EXPECT_EQ(editor->widgets().error_label->text(),
              "Device ODZ0001 does not have at least 2 active displays.");
    EXPECT_TRUE(driver.boxes.empty());
    editor->close();
}

TEST_F(EditorTest, AnEditorClosedWhileTheDeviceIsReadOpensNothing) {
    device.use_thor();
    // Holds up the listing of devices, so that close() below comes while the read is still going
    // on.
    device.set_switch("devices", "hang 1");
    driver.on_modal<DeviceProfileDialog>([](DeviceProfileDialog* dialog) {
        ADD_FAILURE() << "the profile dialog opened";
        dialog->close();
    });
    auto editor = open();
    click(editor->widgets().new_button);
    editor->close();
    // The editor is closed but still exists, so the answer reaches it and enables the button
    // again; that is the sign that the read is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->widgets().new_button->isEnabled(); }, 20000));
    // Gives late events a chance to run, so a dialog opened after the button was enabled would
    // still be caught by the handler above.
    QTest::qWait(50);
    EXPECT_TRUE(editor->widgets().error_label->text().isEmpty());

    // Gone altogether before the answer: nothing reaches it.
    auto other = open();
    click(other->widgets().new_button);
    // Destroys the editor with the read under way. The order below matters: waitForDone() lets the
    // background work finish, and the event loop then delivers whatever it queued, which must not
    // touch the destroyed editor.
    other.reset();
    background_pool().waitForDone();
    QTest::qWait(50);
}

TEST_F(EditorTest, LoadForAWirelessDeviceRemembersItsSerialNumberToo) {
    // A wireless serial is an address with a port, and the port can change between connections.
    // The device's own serial number does not, which is why the profile is remembered under both.
    device.set_devices({{"192.168.1.50:41234", "device"}});
    device.set_property("ro.serialno", "THORSN01");
    launcher->device_link().set_device("192.168.1.50:41234");
    device.set_switch("scrcpy-mirror", "exit 1");
    auto editor = open();
    click(row(*editor, "rp5_rds").load);
    // Unlike the load for THOR0001, this one has to ask the device for its serial number first, so
    // nothing is saved or restarted until the read is done.
    wait_for_reading(*editor);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(launcher->settings().get("device_profiles"),
              (Json{{"192.168.1.50:41234", "rp5_rds"}, {"THORSN01", "rp5_rds"}}));
    // The next connection, on another port, finds it by the serial number.
    EXPECT_EQ(DeviceProfileMap(launcher->settings()).look_up("192.168.1.50:37001", "THORSN01"),
              "rp5_rds");
    EXPECT_EQ(logs.count("Restarting scrcpy instances..."), 1);
}

TEST_F(EditorTest, EntryPointRunsTheEditorOverTheLaunchersStore) {
    write_store({{"a_00000001", custom("A", "Ay")}});
    bool seen = false;
    // The call below returns once the editor is closed, so the checks on the open editor have to
    // be made in here, and without the click on its close button the test would not go on.
    driver.on_modal<DeviceProfileEditorDialog>([&](DeviceProfileEditorDialog* editor) {
        seen = true;
        EXPECT_EQ(editor->rows().size(), 13u);
        click(editor->widgets().close_button);
    });
    show_device_profile_editor(nullptr, launcher->custom_profiles(), *launcher);
    EXPECT_TRUE(seen);
    // No modal window may be left behind, as it would block input to the windows of the caller.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
