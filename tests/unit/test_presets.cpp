// Layout presets: name rules, the file's exact text, bad files, and the panel's short cache.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "log_capture.h"
#include "presets.h"
#include "temp_dir.h"

using namespace vexmir;
using vexmir::test::read_file;
using vexmir::test::write_file;
namespace fs = std::filesystem;

namespace {

// Drives a preset store, its read cache and the conversion of stored JSON to layout numbers, and
// compares return values, the bytes left on disk and captured log lines. The fixture gives each
// test its own temporary folder. Its path() points into a config subfolder that the fixture does
// not make; constructing a PresetStore makes it, so tests build the store before they write to
// that path. Saves, deletes and outside edits all meet in that one file. The name rules and the
// layout conversion need no file and run as plain tests.
class PresetStoreTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string path() const { return (dir / "config" / "layout.json").string(); }
};

const std::string EMPTY = "Preset name cannot be empty";
const std::string TOO_LONG = "Preset name too long (max 50 characters)";
const std::string BAD_CHARS = "Preset name contains invalid characters";
const std::string BAD_FORMAT = "Invalid preset name format";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Some names break two rules at once, and the expected message shows which check runs first:
// blank, then length, then characters, then format. Fifty letters plus a slash must report the
// length, and ".a/b" must report the slash rather than the leading dot.
TEST(PresetNames, RulesApplyInOrder) {
    struct Case {
        std::string name;
        std::string message;  // empty = accepted
    };
    // The row with a zero byte passes its length of 3, because a std::string built from the bare
    // literal would stop at the zero and test the valid name "a". The row with \xff splits its
    // literal in two, because the hex escape would otherwise take the following b as one more
    // digit.
    const Case cases[] = {
        {"", EMPTY},
        {"   ", EMPTY},
        {"\t \n", EMPTY},
        {"\u00a0\u3000", EMPTY},  // Unicode blanks
        {repeat("a", 50), ""},
        {repeat("a", 51), TOO_LONG},
        {repeat("\u00e9", 50), ""},  // counted in characters, not bytes
        {repeat("\u00e9", 51), TOO_LONG},
        {repeat("a", 50) + "/", TOO_LONG},  // length is checked before characters
        {"a/b", BAD_CHARS},
        {"a:b", BAD_CHARS},
        {"a?b", BAD_CHARS},
        {"a\tb", BAD_CHARS},
        {"<>", BAD_CHARS},
        {"a\"b", BAD_CHARS},
        {"a\\b", BAD_CHARS},
        {"a|b", BAD_CHARS},
        {"a*b", BAD_CHARS},
        {std::string("a\0b", 3), BAD_CHARS},
        {"a\x1f", BAD_CHARS},
        {"a\xff"
         "b",
         BAD_CHARS},          // not UTF-8
        {".a/b", BAD_CHARS},  // characters are checked before the format
        {".hidden", BAD_FORMAT},
        {"a..b", BAD_FORMAT},
        {"..", BAD_FORMAT},
        {"a.b", ""},
        {"ends.", ""},
        {"Desk layout 2", ""},
        {"Gr\u00f6\u00dfe \u2014 \u00e9t\u00e9", ""},
    };
    for (const auto& c : cases) {
        // A fresh capture for each name keeps the count below per name: exactly one warning for a
        // refused name and none for an accepted one.
        test::LogCapture logs;
        auto [valid, message] = PresetStore::validate_preset_name(c.name);
        EXPECT_EQ(valid, c.message.empty()) << "name: " << c.name;
        EXPECT_EQ(message, c.message) << "name: " << c.name;
        EXPECT_EQ(logs.count("WARNING"), c.message.empty() ? 0 : 1) << "name: " << c.name;
    }
}

TEST_F(PresetStoreTest, WritesExactFileKeepingFirstSavedOrder) {
    PresetStore store(path());
    // Construction makes the folder but no file, and a missing file reads as an empty set of
    // presets rather than an error.
    EXPECT_TRUE(fs::is_directory(dir / "config"));
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_TRUE(store.load_all().empty());

    // The result tells a new name from a replaced one: true when the name was not stored yet,
    // false when its entry was overwritten, as with the second "Desk" below. False is no failure
    // here; failed saves throw.
    EXPECT_TRUE(store.save_preset("Desk", make_preset_data({1, 2}, {3, 4}, 0.6)));
    EXPECT_TRUE(store.save_preset("Gr\u00f6\u00dfe", make_preset_data({0, 0}, {-500, 1500}, 1.25)));
    // A taken name keeps its place.
    EXPECT_FALSE(store.save_preset("Desk", make_preset_data({10, -20}, {30, 2000}, 0.8)));
    EXPECT_EQ(read_file(path()),
              "{\n"
              "    \"Desk\": {\n"
              "        \"tx\": 10,\n"
              "        \"ty\": -20,\n"
              "        \"bx\": 30,\n"
              "        \"by\": 2000,\n"
              "        \"global_scale\": 0.8\n"
              "    },\n"
              "    \"Gr\\u00f6\\u00dfe\": {\n"
              "        \"tx\": 0,\n"
              "        \"ty\": 0,\n"
              "        \"bx\": -500,\n"
              "        \"by\": 1500,\n"
              "        \"global_scale\": 1.25\n"
              "    }\n"
              "}");

    auto all = store.load_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.begin().key(), "Desk");
    EXPECT_EQ(store.get_preset("Gr\u00f6\u00dfe")->at("bx"), -500);
    EXPECT_FALSE(store.get_preset("desk"));  // names compare exactly

    test::LogCapture logs;
    // An unknown name is an ordinary outcome: it is logged and returns false, while a delete that
    // cannot write throws.
    EXPECT_FALSE(store.delete_preset("Nope"));
    EXPECT_TRUE(logs.contains("Cannot delete preset 'Nope': does not exist"));
    EXPECT_TRUE(store.delete_preset("Desk"));
    EXPECT_TRUE(store.delete_preset("Gr\u00f6\u00dfe"));
    // Removing the last preset leaves an empty object in the file; the file itself stays.
    EXPECT_EQ(read_file(path()), "{}");
}

// The store keeps what it last read or wrote, but a file changed by someone else is read again,
// whether rewritten in place with the same length or replaced.
TEST_F(PresetStoreTest, ChangesMadeOutsideTheStoreAreSeen) {
    PresetStore store(path());
    store.save_preset("Desk", make_preset_data({1, 2}, {3, 4}, 0.6));
    // This read makes sure the store already holds an entry for "Desk" before the file changes
    // behind its back.
    ASSERT_TRUE(store.get_preset("Desk"));
    write_file(path(), R"({"Desk": {"tx": 1}})");
    EXPECT_EQ(store.get_preset("Desk")->at("tx"), 1);
    // Just one digit differs from the previous text, so neither the size nor a coarse time stamp
    // can be relied on to reveal the change.
    write_file(path(), R"({"Desk": {"tx": 2}})");  // in place, same length, same moment
    EXPECT_EQ(store.get_preset("Desk")->at("tx"), 2);
    // Once the file is gone, the content the store had kept must not be served any more.
    fs::remove(path());
    EXPECT_TRUE(store.load_all().empty());
    write_file(path(), R"({"Dusk": {"tx": 1}})");
    // A save adds to what the file holds now, not to what the store remembers. "Desk" therefore
    // counts as new again, and "Dusk" stays first although it sorts after "Desk".
    EXPECT_TRUE(store.save_preset("Desk", make_preset_data({1, 2}, {3, 4}, 0.6)));
    EXPECT_EQ(store.load_all().begin().key(), "Dusk");
}

TEST_F(PresetStoreTest, RefusedNameRaisesAndLeavesFileUntouched) {
    PresetStore store(path());
    store.save_preset("Keep", make_preset_data({1, 2}, {3, 4}, 0.6));
    std::string before = read_file(path());
    test::LogCapture logs;
    try {
        store.save_preset("a/b", make_preset_data({0, 0}, {0, 0}, 1.0));
        // FAIL records the failure and returns from the test, so a save that does not throw skips
        // the checks below. An exception of another type is not caught here and fails the test
        // too.
        FAIL() << "no validation error";
    } catch (const PresetValidationError& e) {
        EXPECT_EQ(std::string(e.what()), BAD_CHARS);
    }
    EXPECT_TRUE(logs.contains("Invalid preset name 'a/b': " + BAD_CHARS));
    EXPECT_EQ(read_file(path()), before);
}

TEST_F(PresetStoreTest, ConstructorMakesFoldersOrRaises) {
    // Two folder levels are missing here, so making just the last one would not be enough.
    PresetStore nested((dir / "a" / "b" / "layout.json").string());
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));

    // A plain file in the place of the parent folder makes creation fail even for root, which
    // missing permissions would not.
    write_file(dir / "blocker", "a file where a folder should be");
    test::LogCapture logs;
    EXPECT_ANY_THROW(PresetStore((dir / "blocker" / "layout.json").string()));
    EXPECT_TRUE(logs.contains("Failed to create preset directory: "));
}

// There are two kinds of bad file: valid JSON that is not an object is logged with the type it
// has, while text that does not parse, including an empty file, is logged as corrupted. Both read
// as no presets, without an exception.
TEST_F(PresetStoreTest, BadFilesReadAsEmpty) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"[1, 2]", "Preset file contains invalid data type: array"},
        {"\"text\"", "Preset file contains invalid data type: string"},
        {"{\"Desk\": {\"tx\": 1", "Returning empty preset dictionary due to corrupted file"},
        {"", "Returning empty preset dictionary due to corrupted file"},
    };
    // One store reads all the rows in turn, so each row also needs the store to notice that the
    // file was rewritten.
    PresetStore store(path());
    for (const auto& c : cases) {
        write_file(path(), c.text);
        test::LogCapture logs;
        EXPECT_TRUE(store.load_all().empty()) << c.text;
        EXPECT_FALSE(store.get_preset("Desk")) << c.text;
        EXPECT_TRUE(logs.contains(c.logged)) << c.text << "\n" << logs.text();
    }
}

TEST_F(PresetStoreTest, DamagedFileIsSetAsideBeforeSave) {
    PresetStore store(path());
    const std::string damaged = "{\"Desk\": {\"tx\": 1, \"ty\": 2";  // cut short
    write_file(path(), damaged);
    // The damaged file reads as empty, so there is no "Desk" to delete and the result is false.
    // The half-readable text must survive this call.
    EXPECT_FALSE(store.delete_preset("Desk"));
    EXPECT_EQ(read_file(path()), damaged);  // nothing written when nothing changed

    test::LogCapture logs;
    // The save starts from an empty set, so the new file holds one preset. The damaged text has to
    // be moved out of the way first, or this write would destroy it.
    store.save_preset("New", make_preset_data({5, 6}, {7, 8}, 0.6));
    EXPECT_TRUE(logs.contains("Damaged preset file " + path() + " is set aside"));
    EXPECT_EQ(read_file(path() + ".corrupt"), damaged);
    EXPECT_EQ(store.load_all().size(), 1u);

    // Valid JSON of the wrong type is set aside as well. The name ending in .corrupt is already
    // taken, so the next copy gets .corrupt.1 and the earlier one keeps its content.
    write_file(path(), "[\"not\", \"presets\"]");
    store.save_preset("Again", make_preset_data({0, 0}, {0, 0}, 1.0));
    EXPECT_EQ(read_file(path() + ".corrupt.1"), "[\"not\", \"presets\"]");
    EXPECT_EQ(read_file(path() + ".corrupt"), damaged);
}

// A file that exists and cannot be opened (here a socket, which even root cannot read) must not
// be replaced: its content is unknown, so rewriting it could lose the user's presets.
TEST_F(PresetStoreTest, UnreadableFileIsNeverOverwritten) {
    // The store comes first because its constructor makes the folder in which bind creates the
    // socket file.
    PresetStore store(path());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string where = path();
    // The limit is strict to leave room for a closing zero byte. The copy below does not write
    // one; it comes from addr having been zeroed.
    ASSERT_LT(where.size(), sizeof(addr.sun_path));
    std::copy(where.begin(), where.end(), addr.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    test::LogCapture logs;
    EXPECT_TRUE(store.load_all().empty());
    EXPECT_TRUE(logs.contains("Failed to read preset file"));
    // Reading tolerates the unreadable file, but both changing calls must throw. Here
    // delete_preset may not simply return false as it does for a damaged file.
    EXPECT_ANY_THROW(store.save_preset("Desk", make_preset_data({1, 2}, {3, 4}, 0.6)));
    EXPECT_ANY_THROW(store.delete_preset("Desk"));
    EXPECT_TRUE(fs::is_socket(path()));
    // Setting aside is for a file whose text could be read and proved bad, not for one that could
    // not be opened.
    EXPECT_FALSE(fs::exists(path() + ".corrupt"));
    close(fd);
}

TEST_F(PresetStoreTest, FailedWriteRaisesAndKeepsOldFile) {
    PresetStore store(path());
    store.save_preset("Keep", make_preset_data({1, 2}, {3, 4}, 0.6));
    std::string before = read_file(path());
    test::LogCapture logs;
    {
        // The inner block ends the lifetime of the limit before the log and the file are checked.
        const test::FileSizeLimit full(1);  // the disk is full
        EXPECT_ANY_THROW(store.save_preset("More", make_preset_data({0, 0}, {0, 0}, 1.0)));
        EXPECT_ANY_THROW(store.delete_preset("Keep"));
    }
    EXPECT_TRUE(logs.contains("Failed to save preset 'More': "));
    EXPECT_TRUE(logs.contains("Failed to delete preset 'Keep': "));
    // Two failed writes leave the old text complete, so a write must not cut the existing file
    // short before the new text is safely stored.
    EXPECT_EQ(read_file(path()), before);
}

TEST_F(PresetStoreTest, CacheServesRepeatedReadsUntilExpiryOrInvalidation) {
    PresetStore store(path());
    store.save_preset("One", make_preset_data({1, 1}, {1, 1}, 0.6));
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The cache takes its time from this lambda, which reads now by reference, so moving now
    // forward ages the cache without sleeping.
    PresetCache cache(store, [&] { return now; });

    test::LogCapture logs;
    EXPECT_EQ(cache.get_presets().size(), 1u);
    EXPECT_TRUE(logs.contains("Preset cache refreshed: 1 entries"));

    store.save_preset("Two", make_preset_data({2, 2}, {2, 2}, 0.6));
    // The new preset does not reach the cache by itself. At exactly 500 ms the old list is still
    // served, and at 501 ms the file is read again.
    now += std::chrono::milliseconds(500);
    EXPECT_EQ(cache.get_presets().size(), 1u);  // still within its lifetime
    now += std::chrono::milliseconds(1);
    EXPECT_EQ(cache.get_presets().size(), 2u);

    // The clock stands still from here on, so the deletion can show up only through the explicit
    // invalidation.
    store.delete_preset("One");
    EXPECT_EQ(cache.get_presets().size(), 2u);
    cache.invalidate_preset_cache();
    EXPECT_EQ(cache.get_presets().size(), 1u);
    // The three refreshes are the first read, the expiry and the invalidation; the reads in
    // between were answered from the cache.
    EXPECT_EQ(logs.count("Preset cache refreshed"), 3);
}

TEST(PresetLayout, TakesNumbersAsStoredAndSkipsTheRest) {
    test::LogCapture logs;
    // Each field is judged alone. The fraction is cut toward zero, so -12.9 gives -12 and not -13;
    // the text in bx is skipped with a log line, and the absent by stays unset.
    auto layout = preset_layout_from_json(
        Json::parse(R"({"tx": 1500, "ty": -12.9, "bx": "abc", "global_scale": 0.75})"));
    EXPECT_EQ(layout.tx, 1500);
    EXPECT_EQ(layout.ty, -12);
    EXPECT_FALSE(layout.bx);
    EXPECT_FALSE(layout.by);
    EXPECT_EQ(layout.global_scale, 0.75);
    EXPECT_TRUE(logs.contains("Preset value 'bx' is not a usable number"));

    auto no_scale = preset_layout_from_json(Json::parse(R"({"tx": 1, "global_scale": null})"));
    EXPECT_EQ(no_scale.tx, 1);
    EXPECT_FALSE(no_scale.global_scale);
    // JSON that is not an object gives a layout without values instead of an exception.
    EXPECT_FALSE(preset_layout_from_json(Json::array({1, 2})).tx);
}

// Every row pairs an unusable position with an unusable scale. Some positions would look harmless
// after a careless integer conversion: 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits.
// Others sit just past a limit, such as 100001, or 0.29 and 2.51 for the scale.
TEST(PresetLayout, NumbersNoWindowCanUseAreSkipped) {
    // Positions go beyond the sliders' ranges (large scales need them); garbage does not.
    const char* cases[] = {
        R"({"tx": 1e10, "global_scale": 1e300})",
        R"({"tx": 4294967297, "global_scale": -0.5})",
        R"({"tx": -2147483649, "global_scale": 10.5})",
        R"({"tx": 18446744073709551615, "global_scale": 11})",
        R"({"tx": 100001, "global_scale": 2.51})",
        R"({"tx": -100001, "global_scale": 0.29})",
        R"({"tx": "100", "global_scale": 0})",
        R"({"tx": null, "global_scale": "0.5"})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto layout = preset_layout_from_json(Json::parse(text));
        EXPECT_FALSE(layout.tx);
        EXPECT_FALSE(layout.global_scale);
    }
    // The limits themselves are accepted. 100000.9 passes as 100000 because its fraction is
    // dropped, while 100001 above is refused.
    auto edges = preset_layout_from_json(
        Json::parse(R"({"tx": 2000, "ty": -100000, "by": 100000.9, "global_scale": 2.5})"));
    EXPECT_EQ(edges.tx, 2000);
    EXPECT_EQ(edges.ty, -100000);
    EXPECT_EQ(edges.by, 100000);
    EXPECT_EQ(edges.global_scale, 2.5);
    EXPECT_EQ(preset_layout_from_json(Json::parse(R"({"global_scale": 0.3})")).global_scale, 0.3);
}

}  // namespace
