// The device selector against the simulated device: a built-in row found by its normalised
// name, and an unknown model that opens the profile dialog, whose saved profile is then used
// (and found again next time), or whose cancelling gives nothing; the device read in the
// background.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include "background.h"
#include "custom_profile_store.h"
#include "dialog_driver.h"
#include "dialogs/device_profile_dialog.h"
#include "dialogs/device_selector.h"
#include "log_capture.h"
#include "simulator.h"
#include "temp_dir.h"

using namespace vexmir;
using namespace vexmir::test;

namespace {

class SelectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device.set_devices({{"RP5X0001", "device"}});
        device.set_displays({{"0", 1920, 1080}, {"4", 1240, 1080}});
    }

    // Reads the device and chooses, the event loop running until the answer comes.
    std::optional<DeviceProfile> select(CustomProfileStore* with_store) {
        std::optional<std::optional<DeviceProfile>> answer;
        QObject context;
        select_device_profile(SimulatedDevice::adb_path(), std::string("RP5X0001"), with_store,
                              nullptr, &context,
                              [&](std::optional<DeviceProfile> profile) { answer = profile; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
        return answer.value_or(std::nullopt);
    }

    SimulatedDevice device;
    TempDir dir;
    CustomProfileStore store{(dir / "config" / "custom_profiles.json").string()};
    ModalDriver driver;
    LogCapture logs;
};

TEST_F(SelectorTest, ModelWithBlanksWrittenAsSignsMatchesTheBuiltInRow) {
    device.set_property("ro.product.model", "Retroid_Pocket-5");
    driver.on_modal<DeviceProfileDialog>([](DeviceProfileDialog* dialog) {
        ADD_FAILURE() << "the profile dialog opened";
        dialog->close();
    });
    auto chosen = select(&store);
    ASSERT_TRUE(chosen.has_value());
    // The row is flipped: the second display goes on top, with its own size, as it does when
    // the row is remembered instead of picked.
    DeviceProfile expected = *find_builtin_profile("rp5_rds");
    expected.top_screen_width = 1240;
    expected.top_screen_height = 1080;
    expected.bottom_screen_width = 1920;
    expected.bottom_screen_height = 1080;
    EXPECT_EQ(*chosen, expected);
    EXPECT_EQ(arrange_screens(*chosen, false).top, (ScreenSpec{"4", 1240, 1080, 5.5}));
    EXPECT_EQ(arrange_screens(*find_builtin_profile("rp5_rds"), false).top.display_id, "4");
    EXPECT_TRUE(logs.contains("Auto-selected built-in profile for 'Retroid_Pocket-5'"));
    EXPECT_FALSE(std::filesystem::exists(store.path));
}

TEST_F(SelectorTest, UnknownModelOpensTheDialogAndTheSavedProfileIsUsed) {
    device.set_property("ro.product.model", "Retroid Pocket5");
    bool opened = false;
    driver.on_modal<DeviceProfileDialog>([&](DeviceProfileDialog* dialog) {
        opened = true;
        EXPECT_EQ(dialog->widgets().name_label->text(), "Retroid Pocket5");
        EXPECT_EQ(dialog->widgets().top_id_label->text(), "Display ID: 0");
        EXPECT_EQ(dialog->widgets().bottom_id_label->text(), "Display ID: 4");
        type_into(dialog->widgets().nickname_edit, "My Pocket");
        type_into(dialog->widgets().top_diagonal_edit, "5.5");
        type_into(dialog->widgets().bottom_diagonal_edit, "3.9");
        click(dialog->widgets().save_button);
    });
    auto chosen = select(&store);
    EXPECT_TRUE(opened);
    ASSERT_TRUE(chosen.has_value());
    const DeviceProfile expected{
        "Retroid Pocket5", "0", "4", 1920, 1080, 1240, 1080, 5.5, 3.9, false, 0, 0.5,
        "My Pocket",       {},  {}};
    EXPECT_EQ(*chosen, expected);
    EXPECT_TRUE(logs.contains(
        "No profiles match 'Retroid Pocket5'. Prompting user to create a new profile..."));
    auto stored = store.load_all();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second, expected);

    // Next launch: the stored profile is chosen without asking.
    driver.on_modal<DeviceProfileDialog>([](DeviceProfileDialog* dialog) {
        ADD_FAILURE() << "the profile dialog opened again";
        dialog->close();
    });
    EXPECT_EQ(select(&store), expected);
    EXPECT_TRUE(logs.contains("Auto-selected custom profile: 'My Pocket'"));
}

TEST_F(SelectorTest, CancellingTheDialogGivesNothingAndStoresNothing) {
    device.set_property("ro.product.model", "Retroid Pocket5");
    driver.on_modal<DeviceProfileDialog>([](DeviceProfileDialog* dialog) {
        type_into(dialog->widgets().top_diagonal_edit, "5.5");
        click(dialog->widgets().cancel_button);
    });
    EXPECT_EQ(select(&store), std::nullopt);
    EXPECT_TRUE(logs.contains("User cancelled creating a new profile configuration."));
    EXPECT_FALSE(std::filesystem::exists(store.path));
}

TEST_F(SelectorTest, WithoutAStoreTheCreatedProfileIsUsedButNotKept) {
    device.set_property("ro.product.model", "Odin Z");
    driver.on_modal<DeviceProfileDialog>([](DeviceProfileDialog* dialog) {
        click(dialog->widgets().flip_check);
        type_into(dialog->widgets().top_diagonal_edit, "3.9");
        type_into(dialog->widgets().bottom_diagonal_edit, "5.5");
        click(dialog->widgets().save_button);
    });
    auto chosen = select(nullptr);
    ASSERT_TRUE(chosen.has_value());
    // Saved flipped: display 4 on top with its own size and the diagonal typed for it.
    EXPECT_TRUE(chosen->flipped_screens);
    EXPECT_EQ(arrange_screens(*chosen, false).top, (ScreenSpec{"4", 1240, 1080, 3.9}));
    EXPECT_EQ(arrange_screens(*chosen, false).bottom, (ScreenSpec{"0", 1920, 1080, 5.5}));
    EXPECT_FALSE(std::filesystem::exists(store.path));
}

TEST_F(SelectorTest, TheDeviceIsReadInTheBackgroundAndAnswersOnlyALivingContext) {
    device.set_property("ro.product.model", "Retroid Pocket 5");
    device.set_switch("shell-dumpsys", "hang 1");
    auto context = std::make_unique<QObject>();
    std::optional<std::optional<DeviceProfile>> answer;
    select_device_profile(
        SimulatedDevice::adb_path(), std::string("RP5X0001"), &store, nullptr, context.get(),
        [&](std::optional<DeviceProfile> profile) { answer = std::move(profile); });
    EXPECT_FALSE(answer.has_value());
    // The event loop goes on meanwhile: a timer fires on time.
    QElapsedTimer clock;
    clock.start();
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 2000));
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->name, "Retroid Pocket 5");

    // A context gone before the device was read hears nothing.
    answer.reset();
    select_device_profile(
        SimulatedDevice::adb_path(), std::string("RP5X0001"), &store, nullptr, context.get(),
        [&](std::optional<DeviceProfile> profile) { answer = std::move(profile); });
    context.reset();
    background_pool().waitForDone();
    QTest::qWait(50);
    EXPECT_FALSE(answer.has_value());

    // Nothing to read: answered at once.
    QObject here;
    select_device_profile(
        std::nullopt, std::string("RP5X0001"), &store, nullptr, &here,
        [&](std::optional<DeviceProfile> profile) { answer = std::move(profile); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
    EXPECT_TRUE(logs.contains("No device serial or adb binary provided to selector."));
}

}  // namespace
