// The custom profile store on real files: format, key making, order, broken records kept,
// damaged files set aside instead of lost, lookups and deletion.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "custom_profile_store.h"
#include "log_capture.h"
#include "temp_dir.h"

using namespace vexmir;
using vexmir::test::read_file;
using vexmir::test::write_file;

namespace {

// Starts from a complete built-in profile so that records are valid unless a test spoils them. The
// size tells profiles of the same name apart, and 0 makes one that load_all skips. The built-in
// key must exist, as the result is dereferenced unchecked.
DeviceProfile profile_named(const std::string& name, double top_size = 5.5) {
    DeviceProfile p = *find_builtin_profile("odin2_rds");
    p.name = name;
    p.top_screen_size = top_size;
    return p;
}

// Reads the file directly instead of through the store, so records that load_all leaves out are
// visible too.
Json stored(const std::filesystem::path& file) { return Json::parse(read_file(file)); }

// Keeps the order of the object, which lets tests check the place of a record as well as its
// presence.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : object.items()) keys.push_back(key);
    return keys;
}

}  // namespace

// Members are initialised in the order they are declared: file needs dir, and store needs file.
// Reordering them would build the store from an unset path.
class CustomProfileStoreTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::filesystem::path file = dir / "config" / "custom_profiles.json";
    CustomProfileStore store{file.string()};
};

TEST_F(CustomProfileStoreTest, FirstSaveCreatesTheFileWithAFreshKey) {
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config"));
    EXPECT_TRUE(store.load_all().empty());
    // Making the store creates the folder, but neither that nor reading creates the file.
    EXPECT_FALSE(std::filesystem::exists(file));

    test::LogCapture logs;
    DeviceProfile p = profile_named("Retroid Pocket 5");
    p.nickname = "Öde";
    p.extra_scrcpy_args_top = {"--no-audio"};
    std::string key = store.save(p);
    // The key is the name in lower case with blanks turned into underscores, plus eight
    // random-looking hex digits: "Retroid Pocket 5" becomes "retroid_pocket_5_" and the digits.
    EXPECT_TRUE(std::regex_match(key, std::regex("retroid_pocket_5_[0-9a-f]{8}"))) << key;
    EXPECT_TRUE(
        logs.contains("- custom_profile_store - INFO - Custom profile saved: 'Retroid "
                      "Pocket 5' (key: '" +
                      key + "')"));

    std::string text = read_file(file);
    // rfind with start position 0 can match only at the beginning, so comparing its result with 0
    // tests how the text starts.
    EXPECT_EQ(text.rfind("{\n    \"" + key +
                             "\": {\n        \"name\": \"Retroid Pocket 5\",\n"
                             "        \"top_display_id\": \"0\",",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\"nickname\": \"\\u00d6de\""), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(
        keys_of(stored(file)[key]),
        (std::vector<std::string>{
            "name", "top_display_id", "bottom_display_id", "top_screen_width", "top_screen_height",
            "bottom_screen_width", "bottom_screen_height", "top_screen_size", "bottom_screen_size",
            "flipped_screens", "screen_launch_delay", "default_ui_scale", "nickname",
            "extra_scrcpy_args_top", "extra_scrcpy_args_bottom"}));

    auto all = store.load_all();
    ASSERT_EQ(all.size(), 1u);
    // The round trip must give back an equal profile, including the nickname that was written as
    // an escape and the list of extra arguments.
    EXPECT_EQ(all[0], ProfileEntry(key, p));
}

TEST_F(CustomProfileStoreTest, OverwriteKeepsKeyAndPlaceAndAMissingKeyMakesANewOne) {
    std::string a = store.save(profile_named("Odin2"));
    std::string b = store.save(profile_named("Odin2"));
    std::string c = store.save(profile_named("Pocket DS"));
    // Equal names must not share a key, or the second save would overwrite the first.
    EXPECT_NE(a, b);

    DeviceProfile edited = profile_named("Odin2 edited", 6.1);
    edited.nickname = "mine";
    edited.flipped_screens = false;
    // Saving under an existing key keeps that key even though the name changed, so the key no
    // longer has to match the name.
    EXPECT_EQ(store.save(edited, b), b);
    auto all = store.load_all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], ProfileEntry(a, profile_named("Odin2")));
    EXPECT_EQ(all[1], ProfileEntry(b, edited));
    EXPECT_EQ(all[2].first, c);

    ASSERT_TRUE(store.delete_profile(b));
    // A key that is gone is not brought back. The profile gets a new one and goes to the end,
    // giving a, c, fresh.
    std::string fresh = store.save(edited, b);
    EXPECT_NE(fresh, b);
    EXPECT_EQ(keys_of(stored(file)), (std::vector<std::string>{a, c, fresh}));
}

TEST_F(CustomProfileStoreTest, BrokenRecordsAreSkippedButSurviveOtherChanges) {
    // Each broken record is made from this valid one or is no object at all, so a single fault is
    // enough to have it skipped. An unknown member counts as a fault, and the text "1920" is not
    // converted to a number.
    Json good = profile_to_json(profile_named("Odin2"));
    Json broken = Json::object();
    broken["extra_member"] = good;
    broken["extra_member"]["colour"] = "red";
    broken["missing_field"] = good;
    broken["missing_field"].erase("top_screen_size");
    broken["not_an_object"] = Json::array({1, 2});
    broken["wrong_type"] = good;
    broken["wrong_type"]["top_screen_width"] = "1920";
    broken["zero_width"] = good;
    broken["zero_width"]["bottom_screen_width"] = 0;
    broken["negative_height"] = good;
    broken["negative_height"]["top_screen_height"] = -1080;
    broken["zero_diagonal"] = good;
    broken["zero_diagonal"]["bottom_screen_size"] = 0;
    broken["negative_diagonal"] = good;
    broken["negative_diagonal"]["top_screen_size"] = -5.5;
    Json document = broken;
    document["good"] = good;
    write_file(file, format_json(document));

    test::LogCapture logs;
    auto all = store.load_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], ProfileEntry("good", profile_named("Odin2")));
    for (const auto& [key, _] : broken.items())
        EXPECT_TRUE(
            logs.contains("- custom_profile_store - WARNING - Skipping messed up for "
                          "custom profile '" +
                          key + "': "))
            << key;

    // Save and delete must work on the document as it stands in the file. Writing back the result
    // of load_all would lose the eight records it skips.
    std::string added = store.save(profile_named("Pocket DS"));
    ASSERT_TRUE(store.delete_profile("good"));
    Json after = stored(file);
    Json expected = broken;
    expected[added] = profile_to_json(profile_named("Pocket DS"));
    EXPECT_EQ(after, expected);
}

TEST_F(CustomProfileStoreTest, DamagedFileReadsEmptyAndIsSetAsideOnTheNextSave) {
    struct Case {
        const char* content;
        const char* message;
    };
    // The first text is cut off and does not parse, while the others are valid JSON without being
    // an object.
    const Case cases[] = {
        {"{\"odin2_1234abcd\": {", "- ERROR - JSON decode error in "},
        {"[1, 2]", "- ERROR - custom_profiles.json doesn't contain a dictionary. Resetting."},
        {"\"text\"", "- ERROR - custom_profiles.json doesn't contain a dictionary. Resetting."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        test::TempDir local;
        auto path = local / "custom_profiles.json";
        write_file(path, c.content);
        CustomProfileStore damaged(path.string());
        test::LogCapture logs;
        EXPECT_TRUE(damaged.load_all().empty());
        EXPECT_TRUE(logs.contains(c.message));
        // The key does occur in the first damaged text, but nothing can be deleted from a document
        // that is not readable. The file must keep its content, since only a save sets it aside.
        EXPECT_FALSE(damaged.delete_profile("odin2_1234abcd"));
        EXPECT_EQ(read_file(path), c.content);

        std::string key = damaged.save(profile_named("Odin2"));
        EXPECT_EQ(keys_of(stored(path)), std::vector<std::string>{key});
        EXPECT_EQ(read_file(local / "custom_profiles.json.corrupt"), c.content);
    }
}

TEST_F(CustomProfileStoreTest, FindsByNameIgnoringCaseOnly) {
    store.save(profile_named("Odin2"));
    store.save(profile_named("Odin 2"));
    store.save(profile_named("Odin2 Mini"));
    store.save(profile_named("ODIN2", 6.5));
    // The save itself accepts the size 0; the record is left out when the profiles are read.
    store.save(profile_named("odin2", 0));  // no usable profile: not found either
    auto found = store.find_all_by_device_name("odin2");
    // Case is ignored but blanks and further words are not: "Odin 2" and "Odin2 Mini" stay out.
    // The two matches come in the order they were saved.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], profile_named("Odin2"));
    EXPECT_EQ(found[1], profile_named("ODIN2", 6.5));
    EXPECT_TRUE(store.find_all_by_device_name("Odin").empty());
}

TEST_F(CustomProfileStoreTest, DeleteReportsWhetherTheKeyWasThere) {
    test::LogCapture logs;
    EXPECT_FALSE(store.delete_profile("nothing"));
    // A failed delete must not write, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(
        logs.contains("- WARNING - Cannot delete key 'nothing': not found in custom profiles"));

    Json document = Json::object();
    // This record lacks most members and would not load as a profile, but it can still be deleted
    // by its key. Having no name, it is logged as 'Unknown'.
    document["nameless"] = Json{{"top_display_id", "0"}};
    document["kept"] = profile_to_json(profile_named("Odin2"));
    write_file(file, format_json(document));
    // Deletion goes by key, not by name: a profile named "Odin2" is there, but its key is "kept".
    // The file must stay as it was.
    EXPECT_FALSE(store.delete_profile("odin2"));
    EXPECT_EQ(read_file(file), format_json(document));

    EXPECT_TRUE(store.delete_profile("nameless"));
    EXPECT_TRUE(logs.contains("- INFO - Custom profile deleted: 'Unknown' (key: 'nameless')"));
    EXPECT_TRUE(store.delete_profile("kept"));
    EXPECT_TRUE(logs.contains("- INFO - Custom profile deleted: 'Odin2' (key: 'kept')"));
    // Deleting the last record leaves an empty object, not an empty or missing file.
    EXPECT_EQ(read_file(file), "{}");
}

TEST_F(CustomProfileStoreTest, WriteFailuresReachTheCaller) {
    // The folder is replaced by a plain file after the store was made.
    std::filesystem::remove_all(dir / "config");
    // The fixture's store was made while the folder still existed, so the failure comes at the
    // write and not in the constructor.
    write_file(dir / "config", "not a folder");
    test::LogCapture logs;
    // The failure is logged and also thrown, so the caller can tell the user that the profile was
    // not saved.
    EXPECT_THROW(store.save(profile_named("Odin2")), std::exception);
    EXPECT_TRUE(logs.contains("- ERROR - Failed to save custom profile 'Odin2': "));

    // The constructor has to make the folder "sub" below what is now a plain file, so it fails at
    // once instead of at the first save.
    EXPECT_THROW(CustomProfileStore((dir / "config" / "sub" / "custom_profiles.json").string()),
                 std::exception);
    EXPECT_TRUE(logs.contains("- ERROR - Failed to create custom profile directory: "));
}
