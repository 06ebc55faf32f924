// Device file access: quoting, unescaping, size and type texts and the listing parsers on captured
// strings; the listing itself and adb's failures against the simulated adb serving a real tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "adb/file_transfer_adb.h"
#include "log_capture.h"
#include "simulator.h"
#include "temp_dir.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::SimulatedDevice;
namespace fs = std::filesystem;

// Paths built from plain letters, digits and the punctuation in the second case go bare; a blank,
// a shell sign or a non-ASCII letter brings single quotes. An empty path becomes '' so that it
// still counts as an argument. Inside single quotes nothing can be escaped, so a quote in the name
// closes them, stands in double quotes and opens them again: it's becomes 'it'"'"'s'.
TEST(DeviceFileText, ShellQuotingKeepsEveryPathOneWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/storage/emulated/0/DCIM", "/storage/emulated/0/DCIM"},
        {"a@b_c%d+e=f:g,h.i/j-k", "a@b_c%d+e=f:g,h.i/j-k"},
        {"", "''"},
        {"/sdcard/My Photos", "'/sdcard/My Photos'"},
        {"/sdcard/it's", "'/sdcard/it'\"'\"'s'"},
        {"/sdcard/$(reboot);`x`", "'/sdcard/$(reboot);`x`'"},
        {"/sdcard/Ünïcode", "'/sdcard/Ünïcode'"},
    };
    for (const auto& [path, quoted] : cases) EXPECT_EQ(shell_quote(path), quoted) << path;
}

// An octal escape takes exactly three digits, so \0010 is the byte 1 followed by the character 0.
// \303\274 gives the two UTF-8 bytes of ü, one byte per escape. A lone backslash at the end of the
// text has nothing to escape and stays.
TEST(DeviceFileText, UnescapeSizeExtensionAndIcon) {
    // `ls -b` escapes: GNU's "\ " for a blank, C letters, three octal digits per byte.
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {R"(My\ Photos)", "My Photos"},
        {R"(back\\slash)", R"(back\slash)"},
        {R"(two\nlines)", "two\nlines"},
        {R"(tab\there\e)", "tab\there\x1b"},
        {R"(bell\007\0010)",
         "bell\a\x01"
         "0"},
        {R"(\303\274ber)",
         "\xc3\xbc"
         "ber"},
        {R"(end\)", R"(end\)"},
    };
    for (const auto& [text, name] : escapes) EXPECT_EQ(unescape_ls(text), name) << text;

    // -1 stands for an unknown size and shows as nothing, unlike a real 0. The unit is picked
    // before rounding: 1048575 is one byte short of a megabyte, so it stays in KB, and 1023.999
    // rounds to 1024.0.
    const std::vector<std::pair<long long, std::string>> sizes = {{-1, ""},
                                                                  {0, "0 B"},
                                                                  {2, "2 B"},
                                                                  {1023, "1023 B"},
                                                                  {1024, "1.0 KB"},
                                                                  {1536, "1.5 KB"},
                                                                  {1048575, "1024.0 KB"},
                                                                  {1048576, "1.0 MB"},
                                                                  {5LL << 40, "5.0 TB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_size(bytes), text) << bytes;

    // The last dot counts, and the result is lower-cased. Leading dots belong to the name, so
    // .bashrc and ..png have no extension, while a closing dot is one by itself.
    const std::vector<std::pair<std::string, std::string>> exts = {
        {"a.tar.GZ", ".gz"}, {".bashrc", ""}, {"..png", ""}, {"noext", ""}, {"a.", "."}};
    for (const auto& [name, ext] : exts) EXPECT_EQ(file_extension(name), ext) << name;

    // The icon follows the extension whatever its case. A file named just .png has no extension by
    // the rule above, so it gets the same icon as an unknown type.
    const std::vector<std::pair<std::string, std::string>> icons = {
        {"shot.PNG", "image"},  {"clip.webp", "image"}, {"doc.pdf", "pdf"},
        {"x.7z", "archive"},    {"a.MKV", "video"},     {"s.flac", "audio"},
        {"app.apk", "package"}, {"notes.txt", "text"},  {"data.bin", "file"},
        {".png", "file"}};
    for (const auto& [name, icon] : icons) EXPECT_EQ(file_type_icon_name(name), icon) << name;
}

TEST(DeviceListingParser, NamesSizesAndOrder) {
    // Carriage returns, empty lines and the ./ and ../ rows are dropped, which leaves seven
    // entries in the order they were printed. A closing slash, even a doubled one, marks a folder
    // and is not part of its name.
    auto entries =
        parse_ls_names("b\r\nA/\n\n./\n../\na\nlinkdir/\nMy\\ Photos//\nnew\\nline\nends\\\\/\n");
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[4].name, "My Photos");
    EXPECT_TRUE(entries[4].is_dir);

    sort_device_entries(entries);
    std::vector<std::string> order;
    for (const auto& e : entries) order.push_back(e.name + (e.is_dir ? "/" : ""));
    // Folders come first, then names without regard to case: in plain byte order "My Photos" would
    // stand before "ends\". The folder "ends\" keeps its backslash, since the listing had it
    // escaped.
    EXPECT_EQ(order, (std::vector<std::string>{"A/", "ends\\/", "linkdir/", "My Photos/", "a", "b",
                                               "new\nline"}));

    const std::string long_listing =
        "total 24\n"
        "drwxrwx--x 3 root sdcard_rw 4096 2024-01-01 00:00 .\n"
        "drwxrwx--x 4 root sdcard_rw 4096 2024-01-01 00:00 ..\n"
        "-rw-rw---- 1 u0_a1 media_rw 1536 2024-01-01 00:00 My File.txt\n"
        "lrwxrwxrwx 1 u0_a1 media_rw 8 2024-01-01 00:00 latest -> My File.txt\n"
        "crw-rw-rw- 1 root root 1, 3 2024-01-01 00:00 null\n"
        "  -rw-rw---- 1 u0_a1 media_rw 12 2024-01-01 00:00 back\\\\slash\r\n"
        "-rw-rw---- 1 u0_a1 media_rw 7 2024-01-01 00:00 blank\\ \n"
        "garbage line\n";
    auto sizes = parse_ls_sizes(long_listing);
    EXPECT_EQ(sizes,
              (std::vector<std::pair<std::string, long long>>{
                  {"My File.txt", 1536}, {"latest", 8}, {"back\\slash", 12}, {"blank ", 7}}));
}

// A recursive listing as toybox prints it, with sections the tree must not take: a header of
// another folder's, and names that would lead out of the root.
TEST(DeviceListingParser, ATreeStaysBelowItsRoot) {
    const std::string output =
        "/sdcard/DCIM:\ntotal 8\n"
        "drwxrwx--x 3 u0_a0 media_rw 4096 2024-01-01 00:00 Trip\n"
        "-rw-rw---- 1 u0_a0 media_rw 12 2024-01-01 00:00 a b.jpg\n"
        "crw-rw---- 1 root root 1, 3 2024-01-01 00:00 null\n"
        "\n/sdcard/DCIM/Trip:\ntotal 4\n"
        "-rw-rw---- 1 u0_a0 media_rw 7 2024-01-01 00:00 two\\nlines.txt\n"
        "lrwxrwxrwx 1 u0_a0 media_rw 5 2024-01-01 00:00 link -> a.jpg\n"
        "\n/sdcard/DCIM/..:\ntotal 4\n"
        "-rw-rw---- 1 u0_a0 media_rw 9 2024-01-01 00:00 escaped.txt\n";
    // The root is passed with a closing slash though the header has none, and both must match.
    // Paths come back relative to the root: the file in the section /sdcard/DCIM/Trip becomes
    // Trip/two, a newline, lines.txt. The character device, the link and the whole section for
    // /sdcard/DCIM/.. are left out.
    std::vector<std::string> found;
    for (const auto& node : parse_ls_tree(output, "/sdcard/DCIM/"))
        found.push_back(node.is_dir ? node.path + "/"
                                    : node.path + " " + std::to_string(node.size));
    EXPECT_EQ(found, (std::vector<std::string>{"Trip/", "a b.jpg 12", "Trip/two\nlines.txt 7"}));
}

TEST(DeviceListingParser, OverLongLinesAreSkipped) {
    // One word of 30 000 bytes would exhaust the stack of the size pattern; lines up to the
    // limit (longer than any real one) are still read.
    const std::string long_name(LS_LINE_LIMIT - 60, 'n');
    // The columns before a name take 47 characters, so the line with long_name is LS_LINE_LIMIT -
    // 13 long and is read, while the one made of o's is 47 over the limit and is skipped.
    const std::string listing = "-rw-rw---- 1 u0_a1 media_rw 1 2024-01-01 00:00 a\n" +
                                std::string(30000, 'x') + "\n" +
                                "-rw-rw---- 1 u0_a1 media_rw 2 2024-01-01 00:00 " + long_name +
                                "\n-rw-rw---- 1 u0_a1 media_rw 3 2024-01-01 00:00 " +
                                std::string(LS_LINE_LIMIT, 'o') + "\n";
    // Skipping a line does not end the parsing: the entry with size 2 comes after the 30 000 byte
    // word and is still found.
    EXPECT_EQ(parse_ls_sizes(listing),
              (std::vector<std::pair<std::string, long long>>{{"a", 1}, {long_name, 2}}));
    // A size column beyond any integer is no size.
    EXPECT_TRUE(
        parse_ls_sizes("-rw-rw---- 1 u0_a1 media_rw 99999999999999999999 2024-01-01 00:00 big\n")
            .empty());
}

// The groups hold indices into the list of lengths, so a caller can pick the paths of a run from
// its own list.
TEST(CopyGroups, OneRunPerGroupOfPathsWithinTheBudget) {
    struct Case {
        std::vector<size_t> lengths;
        size_t budget;
        std::vector<std::vector<size_t>> groups;
    };
    // Groups are filled in order and a path never moves ahead to fill a gap. With a budget of 100,
    // two paths of 40 fit and a third would make 120, so it opens a new group. In the last case
    // the two short paths stay apart because the long one lies between them.
    const std::vector<Case> cases = {
        {{}, 100, {}},
        {{10, 10, 10}, 100, {{0, 1, 2}}},
        {{40, 40, 40}, 100, {{0, 1}, {2}}},
        {{200, 10, 10}, 100, {{0}, {1, 2}}},  // an over-long path goes alone
        {{10, 200, 10}, 100, {{0}, {1}, {2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(copy_groups(c.lengths, c.budget), c.groups);

    // A newly made name must pass the leftover check, or a copy that broke off could not be
    // recognised later by its name.
    const std::string temp = transfer_temporary_name();
    EXPECT_LT(temp.size(), 24u);
    EXPECT_TRUE(is_transfer_leftover(temp));
    for (const char* name : {".vexmir-0a1b2c3d-photo.png.part", ".vexmir-1234abcd.part"})
        EXPECT_TRUE(is_transfer_leftover(name)) << name;
    // These miss one part of the pattern: the leading dot, an id after the dash, the exact ending,
    // or the whole prefix. A user's own .part file must not be taken for a leftover.
    for (const char* name : {"vexmir-1.part", ".vexmir-.part", ".vexmir-1.partial", "a.part"})
        EXPECT_FALSE(is_transfer_leftover(name)) << name;
}

TEST(DeviceListingParser, StorageVolumesGetShortButtons) {
    // The standard entries are dropped, self in either case and even when two names share a line.
    // A closing slash is removed before the path is built.
    auto volumes = parse_storage_volumes("emulated\nself\n1234-ABCD/\nUSBDRIVE10\nsdcard  SELF\n");
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].path, "/storage/1234-ABCD");
    EXPECT_EQ(volumes[0].text, "1234-ABCD");
    EXPECT_EQ(volumes[1].path, "/storage/USBDRIVE10");
    // The button text is shortened while the path keeps the full name: the nine characters of
    // 1234-ABCD are shown as they are, the ten of USBDRIVE10 become SD.
    EXPECT_EQ(volumes[1].text, "SD");
}

// A folder tree on the simulated device, built afresh for each test, so tests may rename and
// delete in it freely. The tests reach the same storage folder as /sdcard and as
// /storage/emulated/0.
class DeviceFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        device.use_thor();
        const fs::path s = device.storage_dir();
        fs::create_directories(s / "My Photos" / "inner");
        write(s / "My Photos" / "b.jpg", std::string(2048, 'x'));
        write(s / "My Photos" / "A.png", "png");
        write(s / "My Photos" / ".nomedia", "");
        write(s / "My Photos" / "it's ünïcode.txt", "12345");
        // Both link targets are relative and five characters long; that length is the size the
        // listing test expects for the links.
        fs::create_directory_symlink("inner", s / "My Photos" / "to_inner");
        fs::create_symlink("b.jpg", s / "My Photos" / "to_b");
        write(s / "Odd" / "back\\slash", "1");
        write(s / "Odd" / "two\nlines", "22");
        write(s / "Odd" / "tab\there", "333");
        // A folder named like an unfinished copy. The folder listing reports it as a leftover,
        // while the tree listing returns it as an ordinary folder.
        fs::create_directories(s / "Odd" / ".vexmir-0badf00d.part");
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // A missing file reads as an empty string, so a comparison with expected text fails instead of
    // throwing.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    DeviceListing list(const std::string& path) {
        return list_device_folder(SimulatedDevice::adb_path(), "THOR0001", path);
    }
    SimulatedDevice device;
};

TEST_F(DeviceFiles, ATreeIsListedWholeWithEveryNameAsItIs) {
    write(device.storage_dir() / "Odd" / "sub dir" / "deeper" / "f.txt", "4444");
    auto tree = list_device_tree(SimulatedDevice::adb_path(), "THOR0001", "/sdcard/Odd");
    ASSERT_TRUE(tree);
    std::map<std::string, std::pair<bool, long long>> found;
    // The map makes the comparison independent of the order in which the tree is listed. Folders
    // carry size 0 here, not the size the device prints for them.
    for (const auto& node : *tree) found[node.path] = {node.is_dir, node.size};
    const std::map<std::string, std::pair<bool, long long>> expected = {
        {"back\\slash", {false, 1}},
        {"two\nlines", {false, 2}},
        {"tab\there", {false, 3}},
        {".vexmir-0badf00d.part", {true, 0}},
        {"sub dir", {true, 0}},
        {"sub dir/deeper", {true, 0}},
        {"sub dir/deeper/f.txt", {false, 4}}};
    EXPECT_EQ(found, expected);
    // A folder that cannot be listed gives no tree at all, which keeps it apart from an empty
    // folder.
    EXPECT_FALSE(list_device_tree(SimulatedDevice::adb_path(), "THOR0001", "/sdcard/gone"));
}

TEST_F(DeviceFiles, ListsARealFolderTheWayTheDeviceShowsIt) {
    auto listing = list("/storage/emulated/0/My Photos");
    ASSERT_FALSE(listing.error) << *listing.error;
    std::vector<std::string> rows;
    // Names and sizes come from two runs of ls. The names run follows links, so to_inner counts as
    // a folder and sorts among them; the sizes run describes the link itself, hence 5 for to_inner
    // and to_b rather than the 2048 bytes of b.jpg.
    for (const auto& e : listing.entries)
        rows.push_back(e.name + (e.is_dir ? "/" : "") + " " + std::to_string(e.size));
    // Hidden names are listed too: the window decides whether to show them.
    EXPECT_EQ(rows, (std::vector<std::string>{"inner/ 4096", "to_inner/ 5", ".nomedia 0", "A.png 3",
                                              "b.jpg 2048", "it's ünïcode.txt 5", "to_b 5"}));
    // The whole command is one shell word list, the path quoted inside it.
    auto calls = device.calls_of("adb");
    ASSERT_GE(calls.size(), 2u);
    // The run for the names is the last call but one, because the run for the sizes follows it.
    EXPECT_EQ(calls[calls.size() - 2],
              (std::vector<std::string>{"adb", "-s", "THOR0001", "shell",
                                        "ls -1pLab '/storage/emulated/0/My Photos'"}));
    EXPECT_TRUE(listing.leftovers.empty());

    // Listing through a link to a folder shows the contents of its target. That folder is empty,
    // which is a success with no entries and not an error.
    auto link = list("/storage/emulated/0/My Photos/to_inner");
    EXPECT_FALSE(link.error);
    EXPECT_TRUE(link.entries.empty());

    // Names are what the device holds, a backslash and a newline included; an unfinished
    // copy's hidden folder is not an entry but is reported.
    auto odd = list("/sdcard/Odd");
    ASSERT_FALSE(odd.error) << *odd.error;
    rows.clear();
    for (const auto& e : odd.entries) rows.push_back(e.name + " " + std::to_string(e.size));
    EXPECT_EQ(rows, (std::vector<std::string>{"back\\slash 1", "tab\there 3", "two\nlines 2"}));
    EXPECT_EQ(odd.leftovers, (std::vector<std::string>{".vexmir-0badf00d.part"}));
}

TEST_F(DeviceFiles, FailuresBecomeTheErrorText) {
    auto missing = list("/storage/emulated/0/gone");
    EXPECT_TRUE(missing.entries.empty());
    // The error is what ls printed, without its line end. value_or turns an absent error into an
    // empty text, so the check fails cleanly if no error was set.
    EXPECT_EQ(missing.error.value_or(""),
              "ls: /storage/emulated/0/gone: No such file or directory");

    fs::create_directories(device.storage_dir() / "private");
    fs::permissions(device.storage_dir() / "private", fs::perms::none);
    EXPECT_EQ(list("/sdcard/private").error.value_or(""), "ls: /sdcard/private: Permission denied");

    // The command fails without printing anything, so the exit code takes the place of the missing
    // text.
    device.set_switch("shell-ls", "exit 3");
    EXPECT_EQ(list("/sdcard").error.value_or(""), "exit 3");
    device.clear_switch("shell-ls");

    device.set_devices({});
    auto unplugged = list("/sdcard");
    EXPECT_TRUE(unplugged.entries.empty());
    // With no device attached adb itself fails before ls can run, and its words arrive by the same
    // path as those of ls.
    EXPECT_EQ(unplugged.error.value_or(""), "error: device 'THOR0001' not found");
}

TEST_F(DeviceFiles, AFailingSizeRunOnlyDropsTheSizes) {
    // The first ls, which reads the names, is let through and the second, which reads the sizes,
    // fails. The names are enough for a usable listing, so no error is set and the sizes stay at
    // -1, which format_size shows as nothing.
    device.set_switch("shell-ls", "skip 1\nexit 1\nstderr ls: -la: unknown option");
    auto listing = list("/storage/emulated/0/My Photos");
    ASSERT_FALSE(listing.error);
    ASSERT_EQ(listing.entries.size(), 7u);  // .nomedia included
    for (const auto& e : listing.entries) EXPECT_EQ(e.size, -1) << e.name;
}

TEST_F(DeviceFiles, EachCommandQuotesItsPathsAndActsOnTheDevice) {
    const std::string adb = SimulatedDevice::adb_path();
    const fs::path s = device.storage_dir();
    // Reads the newest adb call, so it has to be checked right after the operation: later helpers
    // such as device_path_exists would put their own call last.
    auto last_call = [&] { return device.calls_of("adb").back(); };
    auto shell = [](const std::string& command) {
        return std::vector<std::string>{"adb", "-s", "THOR0001", "shell", command};
    };

    EXPECT_TRUE(make_device_folder(adb, "THOR0001", "/storage/emulated/0/it's new/inner").ok());
    EXPECT_EQ(last_call(), shell("mkdir -p '/storage/emulated/0/it'\"'\"'s new/inner'"));
    EXPECT_TRUE(fs::is_directory(s / "it's new" / "inner"));

    EXPECT_TRUE(
        rename_device_path(adb, "THOR0001", "/sdcard/My Photos/A.png", "/sdcard/My Photos/B c.png")
            .ok());
    EXPECT_EQ(last_call(), shell("mv -n '/sdcard/My Photos/A.png' '/sdcard/My Photos/B c.png'"));
    EXPECT_EQ(fs::file_size(s / "My Photos" / "B c.png"), 3u);
    // Renaming never replaces: the existing file stays as it was.
    EXPECT_TRUE(
        rename_device_path(adb, "THOR0001", "/sdcard/My Photos/b.jpg", "/sdcard/My Photos/B c.png")
            .ok());
    // b.jpg has 2048 bytes, so a size of 3 proves the target was kept. The command still reports
    // success, so ok() alone does not tell that a rename took place.
    EXPECT_EQ(fs::file_size(s / "My Photos" / "B c.png"), 3u);
    EXPECT_EQ(device_path_exists(adb, "THOR0001", "/sdcard/My Photos/B c.png"), true);
    EXPECT_EQ(device_path_exists(adb, "THOR0001", "/sdcard/My Photos/gone"), false);

    // Finished copies move into a folder under their own names with one command and never
    // replace what is there; what the user agreed to replace goes with its own command, a
    // folder taking the place of a file once that is gone.
    write(s / "into" / "b.jpg", "old");
    write(s / "into" / "x.txt", "old x");
    write(s / "My Photos" / "x.txt", "new x");
    write(s / "My Photos" / "d" / "in.txt", "in");
    write(s / "into" / "d", "a file");
    // The third value of a move allows replacing the target, the fourth has the target removed
    // first. That removal is needed for d, since mv cannot put a folder over an existing file.
    EXPECT_TRUE(move_device_paths(adb, "THOR0001",
                                  {{"/sdcard/My Photos/b.jpg", "/sdcard/into/b.jpg"},
                                   {"/sdcard/My Photos/B c.png", "/sdcard/into/B c.png"},
                                   {"/sdcard/My Photos/x.txt", "/sdcard/into/x.txt", true},
                                   {"/sdcard/My Photos/d", "/sdcard/into/d", true, true}})
                    .ok());
    // The two moves without permission to replace are not in this last call; they went out before
    // it. The parts are joined with && so that d is moved in only after the old file is gone.
    EXPECT_EQ(last_call(),
              shell("mv -f '/sdcard/My Photos/x.txt' /sdcard/into/x.txt && rm -f /sdcard/into/d "
                    "&& mv -n '/sdcard/My Photos/d' /sdcard/into/d"));
    EXPECT_EQ(read(s / "into" / "b.jpg"), "old");
    EXPECT_EQ(fs::file_size(s / "into" / "B c.png"), 3u);
    EXPECT_EQ(read(s / "into" / "x.txt"), "new x");
    EXPECT_EQ(read(s / "into" / "d" / "in.txt"), "in");
    // The source of a move that was held back stays where it was, so the user loses neither of the
    // two files.
    EXPECT_TRUE(fs::exists(s / "My Photos" / "b.jpg"));
    // A failing command stops the ones after it.
    EXPECT_FALSE(move_device_paths(adb, "THOR0001",
                                   {{"/sdcard/gone", "/sdcard/into/gone", true},
                                    {"/sdcard/My Photos/b.jpg", "/sdcard/into/b.jpg", true}})
                     .ok());
    // This move was allowed to replace, so the old text shows that its command never ran, not that
    // mv -n kept the file.
    EXPECT_EQ(read(s / "into" / "b.jpg"), "old");

    EXPECT_TRUE(remove_device_path(adb, "THOR0001", "/storage/emulated/0/it's new").ok());
    EXPECT_EQ(last_call(), shell("rm -rf '/storage/emulated/0/it'\"'\"'s new'"));
    EXPECT_FALSE(fs::exists(s / "it's new"));

    // A failure keeps adb's words; the device's volumes come from `ls /storage/`.
    AdbResult missing = rename_device_path(adb, "THOR0001", "/sdcard/gone", "/sdcard/here");
    // The missing result was taken before this query, so a failed rename is shown to leave nothing
    // at the new path.
    EXPECT_EQ(device_path_exists(adb, "THOR0001", "/sdcard/here"), false);
    // adb ran to its end and passed on the failure of mv, which differs from a run that timed out,
    // was stopped or never started.
    EXPECT_TRUE(missing.exited());
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_FALSE(missing.message().empty());

    device.add_volume("1234-ABCD");
    auto volumes = list_storage_volumes(adb, "THOR0001");
    EXPECT_EQ(last_call(),
              (std::vector<std::string>{"adb", "-s", "THOR0001", "shell", "ls", "/storage/"}));
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].path, "/storage/1234-ABCD");
    device.set_devices({});
    // A failed query gives an empty list, so a caller cannot tell it from a device without extra
    // volumes.
    EXPECT_TRUE(list_storage_volumes(adb, "THOR0001").empty());
}

TEST(RunAdb, TimeOutMissingProgramAndStopKeepTheOutcome) {
    SimulatedDevice device;
    device.use_thor();
    test::LogCapture logs;
    device.set_switch("shell-ls", "hang 30");
    // The simulated ls hangs well past the limit of 300 ms, so the time-out has to end the run.
    // The log entry lists the arguments without the program.
    auto slow = run_adb(SimulatedDevice::adb_path(), "THOR0001", {"shell", "ls /"}, 300ms);
    EXPECT_TRUE(slow.timed_out());
    EXPECT_FALSE(slow.ok());
    EXPECT_EQ(slow.message(), "Timed out");
    EXPECT_TRUE(logs.contains("ADB timed out: ['-s', 'THOR0001', 'shell', 'ls /']"));

    bool asked = false;
    // The switch still makes ls hang. exchange returns the old value, so the first poll says go on
    // and the second says stop; this shows that the request is asked repeatedly during the run,
    // long before the 20 s limit.
    auto stopped = run_adb(SimulatedDevice::adb_path(), "THOR0001", {"shell", "ls /"}, 20s,
                           [&] { return std::exchange(asked, true); });
    EXPECT_TRUE(stopped.stopped());
    EXPECT_EQ(stopped.message(), "Stopped");

    auto missing = run_adb("/nonexistent/adb", "THOR0001", {"shell", "ls /"});
    EXPECT_EQ(missing.outcome, AdbResult::Outcome::NotStarted);
    EXPECT_FALSE(missing.message().empty());
    EXPECT_TRUE(logs.contains("ADB error: "));
    // Unlike run_adb, which returns NotStarted as an outcome, the copy functions throw when the
    // program cannot be started, so callers need to handle both ways.
    EXPECT_THROW(push_files("/nonexistent/adb", "THOR0001", {"a"}, "b", {}), std::runtime_error);
    EXPECT_THROW(pull_files("/nonexistent/adb", "THOR0001", {"a"}, "b", {}), std::runtime_error);

    // A copy has no time limit of its own: its stop request (the progress watch) ends it.
    device.set_switch("push", "stall-after 2");
    int polls = 0;
    // The transfer stalls, so it cannot finish by itself. The eleventh poll is the first to return
    // true, and the result must be a stop, with no time-out in the log.
    auto copy = push_files(SimulatedDevice::adb_path(), "THOR0001", {"/etc/hostname"},
                           "/storage/emulated/0", [&] { return ++polls > 10; });
    EXPECT_TRUE(copy.stopped());
    EXPECT_FALSE(logs.contains("ADB timed out: ['-s', 'THOR0001', 'push'"));
}

TEST(RunAdb, AFailedRunShowsItsErrorOrItsExitCode) {
    // The message comes from the error output with the blanks around it removed; the standard
    // output is not used.
    AdbResult exited{AdbResult::Outcome::Exited, 1, "out", "  rm: x: Permission denied\n", ""};
    EXPECT_EQ(exited.message(), "rm: x: Permission denied");
    exited.err = " \n";
    EXPECT_EQ(exited.message(), "");
    // An error output of nothing but white space counts as empty, and this variant then falls back
    // to the exit code so that the user still sees something.
    EXPECT_EQ(exited.message_or_exit_code(), "exit 1");
    AdbResult crashed{AdbResult::Outcome::Crashed, -1, "", "partial", "Command 'adb' crashed"};
    // For a crashed run its own description wins over the error output, which may have been cut
    // off midway.
    EXPECT_EQ(crashed.message(), "Command 'adb' crashed");
    EXPECT_FALSE(crashed.ok());
}
