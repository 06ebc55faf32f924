/*
 * Runs ConfigManager on real files in a temporary folder and checks the text left on disk, the log
 * lines, the Qt signals and the exceptions. Two ways of writing are covered: set, update and save
 * write before they return and throw when that fails, while store changes members at once, holds
 * later writes back and reports failure by a signal. Tests that start from an existing file put it
 * in place before they make the manager. Failures are real ones, caused by a file size limit or by
 * a plain file where a folder should be.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <QSignalSpy>

#include "config.h"
#include "log_capture.h"
#include "temp_dir.h"

using namespace vexmir;
using vexmir::test::read_file;
using vexmir::test::write_file;

// The "config" folder is not made here, so a test that does not create it relies on the
// ConfigManager constructor to do so.
class ConfigTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // Atomic because two writer threads may count failures at the same time.
    std::atomic<int> failures{0};
    // An exception that leaves a thread's function ends the whole process, so failures are caught
    // and counted here and checked after the threads have joined.
    void save_json_or_fail(ConfigManager& config, const Json& data) {
        try {
            config.save(data);
        } catch (const std::exception&) {
            ++failures;
        }
    }
    std::string path() const { return (dir / "config" / "config.json").string(); }
};

TEST_F(ConfigTest, CreatesFolderAndWritesExactFormat) {
    ConfigManager config(path());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config"));
    // A missing file reads as an empty object, not as an error.
    EXPECT_TRUE(config.load().empty());
    config.set("global_scale", 0.6);
    config.set("nickname", "Ödin");
    config.set("device_profiles", Json{{"R58M", "ayn_thor"}});
    // The exact text fixes the format: four blanks of indentation, members in the order they were
    // set, characters beyond ASCII written as escapes, and no line end after the last brace.
    EXPECT_EQ(read_file(path()),
              "{\n    \"global_scale\": 0.6,\n    \"nickname\": \"\\u00d6din\",\n"
              "    \"device_profiles\": {\n        \"R58M\": \"ayn_thor\"\n    }\n}");
}

TEST_F(ConfigTest, KeepsUnknownMembersInTheirPlaces) {
    std::filesystem::create_directories(dir / "config");
    write_file(path(), R"({"theme": "dark", "max_fps": "90", "extra": [1, 2]})");
    ConfigManager config(path());
    // Values come back with the type they were stored with: "90" stays text until it is replaced.
    EXPECT_EQ(config.get("max_fps"), "90");
    EXPECT_EQ(config.get("absent", 7), 7);
    EXPECT_TRUE(config.get("absent").is_null());
    // A replaced member keeps its place even when its type changes from text to number, and a new
    // one goes to the end.
    config.set("max_fps", 90);
    config.set("tx", 3);
    EXPECT_EQ(read_file(path()),
              "{\n    \"theme\": \"dark\",\n    \"max_fps\": 90,\n    \"extra\": [\n        1,\n"
              "        2\n    ],\n    \"tx\": 3\n}");
}

TEST_F(ConfigTest, UpdateSetsEveryMemberWithOneWrite) {
    std::filesystem::create_directories(dir / "config");
    write_file(path(), R"({"by": 1, "theme": "dark"})");
    ConfigManager config(path());
    test::LogCapture logs;
    // The members are given as tx, by, global_scale, but "by" is already in the file and keeps its
    // first place. The other two are appended in the given order.
    config.update({{"tx", 3}, {"by", 700}, {"global_scale", 0.8}});
    EXPECT_EQ(logs.count("Saving config: "), 1);
    EXPECT_EQ(read_file(path()),
              "{\n    \"by\": 700,\n    \"theme\": \"dark\",\n    \"tx\": 3,\n"
              "    \"global_scale\": 0.8\n}");
}

TEST_F(ConfigTest, DamagedFileIsSetAsideAtTheFirstReadAndSaidOnce) {
    // The first text does not parse. The other two are valid JSON but not objects, and are treated
    // as damaged just the same.
    const char* damaged[] = {"{", "[1, 2]", "\"text\""};
    for (const char* content : damaged) {
        SCOPED_TRACE(content);
        // A fresh folder for each round keeps the name config.json.corrupt free; a second round in
        // the same folder would get a numbered name.
        test::TempDir local;
        auto file = local / "config.json";
        write_file(file, content);
        ConfigManager config(file.string());
        test::LogCapture logs;
        EXPECT_TRUE(config.load().empty());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(read_file(local / "config.json.corrupt"), content);
        const std::string notice =
            "Settings file was damaged; kept as config.json.corrupt, defaults used";
        EXPECT_TRUE(logs.contains("WARNING - " + notice));
        EXPECT_EQ(config.take_damage_notice(), notice);
        // Taking the notice also clears it, so a second call has nothing to tell.
        EXPECT_EQ(config.take_damage_notice(), std::nullopt);
        EXPECT_EQ(config.get("global_scale", 0.6), 0.6);
        config.set("max_fps", 60);
        EXPECT_EQ(read_file(file), "{\n    \"max_fps\": 60\n}");
        EXPECT_EQ(read_file(local / "config.json.corrupt"), content);
    }
    // A second damaged file does not overwrite the first one set aside.
    test::TempDir local;
    auto file = local / "config.json";
    write_file(file, "{");
    write_file(local / "config.json.corrupt", "older");
    ConfigManager again(file.string());
    // There is no load before this set, so set itself must read first and move the damaged file
    // away before writing its own.
    again.set("a", 1);
    EXPECT_EQ(read_file(local / "config.json.corrupt"), "older");
    EXPECT_EQ(read_file(local / "config.json.corrupt.1"), "{");
    EXPECT_EQ(again.take_damage_notice(),
              "Settings file was damaged; kept as config.json.corrupt.1, defaults used");
}

TEST_F(ConfigTest, DecodeErrorIsLoggedOnceAsTheFileGoesAside) {
    std::filesystem::create_directories(dir / "config");
    write_file(path(), "{");
    ConfigManager config(path());
    // The capture starts after the constructor and still sees the error, so the file is read by
    // load and not when the manager is made. The get that follows must not log it again.
    test::LogCapture logs;
    config.load();
    config.get("x");
    EXPECT_EQ(logs.count("- config - ERROR - JSON decode error reading " + path()), 1);
}

TEST_F(ConfigTest, FailedWriteRaisesAndKeepsTheOldFile) {
    ConfigManager config(path());
    config.set("global_scale", 0.8);
    test::LogCapture logs;
    {
        // The disk is full.
        const test::FileSizeLimit full(1);
        // The limit holds until the end of this block, so just this one write meets it.
        EXPECT_THROW(config.set("global_scale", 0.9), std::runtime_error);
    }
    EXPECT_TRUE(logs.contains("ERROR - Failed to save config: "));
    // A set that fails leaves the old value in place for readers too, unlike store, which keeps
    // the new one.
    EXPECT_EQ(config.get("global_scale"), 0.8);
    // The half-written temporary went with the failure.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "config"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

// What the user is told about failed saves: the cause as the system words it, once per cause,
// and again after a save that worked.
TEST_F(ConfigTest, FailedSavesGiveOneNoticePerCause) {
    ConfigManager config(path());
    const auto folder = dir / "config";
    // With a plain file in place of the folder, a path below it fails as "not a directory".
    // remove_all clears the way whether a folder or a file stands there.
    auto fail_with_a_file_for_the_folder = [&] {
        std::filesystem::remove_all(folder);
        write_file(folder, "");
        EXPECT_THROW(config.set("tx", 1), JsonWriteError);
    };
    EXPECT_EQ(config.take_save_failure_notice(), std::nullopt);
    fail_with_a_file_for_the_folder();
    EXPECT_EQ(config.take_save_failure_notice(), "Settings not saved: not a directory");
    EXPECT_THROW(config.set("tx", 2), JsonWriteError);
    EXPECT_EQ(config.take_save_failure_notice(), std::nullopt);  // the same cause
    {
        // The plain file has to make way for a real folder first, or the earlier cause would hide
        // the size limit.
        std::filesystem::remove(folder);
        std::filesystem::create_directory(folder);
        const test::FileSizeLimit full(1);  // the disk is full
        EXPECT_THROW(config.set("tx", 3), JsonWriteError);
    }
    EXPECT_EQ(config.take_save_failure_notice(), "Settings not saved: file too large");
    config.set("tx", 4);
    EXPECT_EQ(config.take_save_failure_notice(), std::nullopt);
    fail_with_a_file_for_the_folder();
    EXPECT_EQ(config.take_save_failure_notice(), "Settings not saved: not a directory");
}

TEST_F(ConfigTest, UnmakeableFolderRaises) {
    // The parent of the settings file is itself a plain file, so its folder cannot be made and the
    // constructor throws.
    write_file(dir / "blocker", "file, not folder");
    EXPECT_THROW(ConfigManager((dir / "blocker" / "config.json").string()), std::exception);
}

// What the user set up around the settings file survives a write.
TEST_F(ConfigTest, WriteKeepsLinkPermissionsAndIgnoresStaleTemporaries) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "dotfiles");
    const fs::path target = dir / "dotfiles" / "vexmir.json";
    write_file(target.string(), R"({"theme": "dark"})");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // Replacing path() by a rename would put a plain file in place of the link. The write has to
    // land in the file the link points to.
    fs::create_symlink(target, path());
    // A leftover of an earlier writer under the old fixed temporary name.
    fs::create_directories(path() + ".tmp");

    // The leftover is a folder, which cannot be opened for writing, so the set below works only if
    // the temporary has another name.
    ConfigManager config(path());
    config.set("max_fps", 90);

    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(read_file(target.string()), "{\n    \"theme\": \"dark\",\n    \"max_fps\": 90\n}");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "dotfiles"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"vexmir.json"});

    // A new file gets the usual permissions, not those of a private temporary.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ConfigManager fresh((dir / "fresh.json").string());
    fresh.set("max_fps", 60);
    // The umask can be read only by setting it, hence the two calls above. With a mask of 022 the
    // expected value is 0666 & ~022 = 0644.
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir / "fresh.json").permissions() & fs::perms::all),
              0666u & ~static_cast<unsigned>(mask));
}

TEST_F(ConfigTest, ConcurrentWritersEachLeaveAWholeFile) {
    ConfigManager config(path());
    auto writer = [&](int id) {
        for (int i = 0; i < 40; ++i) save_json_or_fail(config, Json{{"writer", id}, {"n", i}});
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const Json last = config.load();
    // Each thread saves n from 0 to 39 in order, so whichever save comes last overall is the last
    // one of its thread and holds 39. Which writer that was is left open.
    EXPECT_EQ(last["n"], 39);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "config"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

// Stored changes: the members change at once and say so, the file is written at once and then at
// most once per interval, with whatever was held back written by a flush or at the end.
TEST_F(ConfigTest, StoredChangesAreSaidAtOnceAndWrittenThrottled) {
    // Declared outside the inner block so that it outlives the manager and also counts the write
    // made when that is destroyed.
    test::LogCapture logs;
    {
        ConfigManager config(path());
        // The signal carries the name of the changed member as its first argument, and the spy
        // keeps the signals in order.
        QSignalSpy changed(&config, &ConfigManager::changed);
        config.store({{"tx", 1}, {"ty", 2}});
        EXPECT_EQ(logs.count("Saving config: "), 1);
        config.store({{"tx", 5}, {"ty", 2}});
        config.store({{"tx", 9}});
        EXPECT_EQ(logs.count("Saving config: "), 1);  // held back within the interval
        EXPECT_EQ(config.get("tx"), 9);
        ASSERT_EQ(changed.count(), 4);  // tx, ty, tx, tx: an unchanged member says nothing
        EXPECT_EQ(changed.at(1).at(0).toString(), "ty");
        config.flush();
        EXPECT_EQ(logs.count("Saving config: "), 2);
        EXPECT_EQ(read_file(path()), "{\n    \"tx\": 9,\n    \"ty\": 2\n}");
        config.store({{"by", 3}});
    }
    // What was held back at the end is written with it.
    EXPECT_EQ(logs.count("Saving config: "), 3);
    // A new manager has to read the file, so this proves the value reached the disk.
    EXPECT_EQ(ConfigManager(path()).get("by"), 3);
}

TEST_F(ConfigTest, StoredChangesThatCannotBeWrittenAreSaidOncePerCauseAndKept) {
    ConfigManager config(path());
    QSignalSpy failed(&config, &ConfigManager::saveFailed);
    {
        const test::FileSizeLimit full(1);  // the disk is full
        config.store({{"tx", 1}});
        config.flush();
        config.store({{"tx", 2}});
        config.flush();
    }
    // Both stores and both flushes ran under the limit, yet one signal came. None of them threw,
    // since an exception would have ended the test.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), "Settings not saved: file too large");
    EXPECT_EQ(config.get("tx"), 2);
    // The next write that works takes everything kept.
    config.store({{"ty", 3}});
    config.flush();
    EXPECT_EQ(read_file(path()), "{\n    \"tx\": 2,\n    \"ty\": 3\n}");
}
