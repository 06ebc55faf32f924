// The push and pull copy engine against the simulated adb serving a real folder tree as the
// device's storage: failures, Stop, stalls, the owner going away, progress and odd names. Each
// batch runs on the test's thread; its listener records what it says and may press Stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "adb/transfer_batch.h"
#include "adb/transfer_plan.h"
#include "log_capture.h"
#include "simulator.h"
#include "temp_dir.h"

using namespace vexmir;
using namespace std::chrono_literals;
using test::SimulatedDevice;
namespace fs = std::filesystem;
using Outcome = TransferResult::Outcome;

namespace {

constexpr const char* DEVICE_FOLDER = "/storage/emulated/0";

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

std::vector<std::string> leftovers_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& n : names_in(dir))
        if (is_transfer_leftover(n)) found.push_back(n);
    return found;
}

class TransferBatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device.use_thor();
        storage = device.storage_dir();
        fs::create_directories(storage);
    }

    // Local files by name, with their sizes as the window would find them.
    std::vector<TransferItem> local_items(const std::vector<std::string>& names) const {
        std::vector<TransferItem> items;
        for (const auto& name : names) {
            const fs::path path = local.path() / name;
            items.push_back({path.string(), name, static_cast<long long>(fs::file_size(path))});
        }
        return items;
    }

    // Device files by name; with `replacing`, agreed to replace what is there.
    std::vector<TransferItem> device_items(const std::vector<std::string>& names) const {
        std::vector<TransferItem> items;
        for (const auto& name : names) {
            items.push_back({std::string(DEVICE_FOLDER) + "/" + name, name,
                             static_cast<long long>(fs::file_size(storage / name))});
            if (replacing) items.back().moves = {{name, name, true}};
        }
        return items;
    }

    TransferResult push(const std::vector<std::string>& names) {
        return run({TransferJob::Direction::Push, adb, "THOR0001", local_items(names),
                    DEVICE_FOLDER, timeouts});
    }

    TransferResult pull(const std::vector<std::string>& names) {
        return run({TransferJob::Direction::Pull, adb, "THOR0001", device_items(names),
                    local.path().string(), timeouts});
    }

    // Runs a batch to its end; `on_activity` sees each text as it comes and may press Stop.
    TransferResult run(TransferJob job) {
        activities.clear();
        fractions.clear();
        stop = std::stop_source();
        quit = std::stop_source();
        const TransferListener listener{[this](const std::string& text) {
                                            activities.push_back(text);
                                            if (on_activity) on_activity(text);
                                        },
                                        [this](double f) { fractions.push_back(f); }};
        return TransferBatch(std::move(job)).run(stop.get_token(), quit.get_token(), listener);
    }

    // Presses Stop (or goes away) once a text that starts with `prefix` comes.
    void stop_at(const std::string& prefix, std::stop_source* source = nullptr) {
        on_activity = [this, prefix, source](const std::string& text) {
            if (text.starts_with(prefix)) (source ? *source : stop).request_stop();
        };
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
    std::string adb = SimulatedDevice::adb_path();
    TransferTimeouts timeouts;
    bool replacing = false;
    std::stop_source stop, quit;
    std::function<void(const std::string&)> on_activity;
    std::vector<std::string> activities;
    std::vector<double> fractions;
};

}  // namespace

TEST_F(TransferBatchTest, APushStopsAtTheFirstFailureAndKeepsWhatWasThere) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(local / name, std::string(4000, 'x'));
    write(storage / "b.txt", "the device's own b");
    device.set_switch("push-b.txt", "partial");
    test::LogCapture logs;
    const TransferResult result = push({"a.txt", "b.txt", "c.txt"});
    // The failure names the file; the batch was one adb run, which stopped at it.
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_TRUE(result.message.starts_with("Push failed: adb: error: failed to copy '" +
                                           (local / "b.txt").string() + "'"))
        << result.message;
    EXPECT_EQ(activities.front(), "Pushing a.txt (1/3)...");
    EXPECT_EQ(read(storage / "a.txt"), std::string(4000, 'x'));
    EXPECT_EQ(read(storage / "b.txt"), "the device's own b");
    EXPECT_EQ(adb_calls("push"), 1);
    EXPECT_EQ(names_in(storage), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(logs.contains("Removed partial file: /storage/emulated/0/.vexmir-"));

    // Nothing is copied when the hidden folder cannot be made.
    device.set_switch("shell-mkdir", "exit 1\nstderr mkdir: Read-only file system");
    const TransferResult refused = push({"c.txt"});
    EXPECT_EQ(refused.outcome, Outcome::Failed);
    EXPECT_EQ(refused.message, "Push failed: mkdir: Read-only file system");
    EXPECT_EQ(adb_calls("push"), 1);

    // An adb that cannot be started fails the whole batch.
    adb = "/nonexistent/adb";
    const TransferResult missing = push({"c.txt"});
    EXPECT_EQ(missing.outcome, Outcome::Failed);
    EXPECT_TRUE(missing.message.starts_with("Transfer error: ")) << missing.message;
    EXPECT_TRUE(logs.contains("Transfer error: "));
}

TEST_F(TransferBatchTest, StopKillsTheCopyAndKeepsTheFilesBeforeIt) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(local / name, std::string(4000, 'y'));
    device.set_switch("push-b.txt", "slow 30");
    // The half-written copy waits in a hidden folder, never under its real name.
    std::vector<std::string> temp;
    uintmax_t half = 0;
    on_activity = [&](const std::string& text) {
        if (!text.starts_with("Pushing b.txt (2/3)... 5.9 KB of 11.7 KB")) return;
        temp = leftovers_in(storage);
        if (temp.size() == 1) half = fs::file_size(storage / temp[0] / "b.txt");
        EXPECT_FALSE(fs::exists(storage / "b.txt"));
        stop.request_stop();
    };
    test::LogCapture logs;
    const auto started = std::chrono::steady_clock::now();
    const TransferResult result = push({"a.txt", "b.txt", "c.txt"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // not the 30 s of the copy
    EXPECT_EQ(result.outcome, Outcome::Cancelled);
    EXPECT_EQ(result.message, "Cancelled after 1/3 file(s)");
    ASSERT_EQ(temp.size(), 1u);
    EXPECT_EQ(half, 2000u);
    EXPECT_EQ(names_in(storage), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(adb_calls("push"), 1);
    EXPECT_TRUE(
        logs.contains("Pushed: " + (local / "a.txt").string() + " -> /storage/emulated/0/a.txt"));

    // A Stop before the batch starts copies nothing.
    const auto calls = device.calls_of("adb").size();
    on_activity = nullptr;
    TransferBatch batch({TransferJob::Direction::Push, adb, "THOR0001", local_items({"c.txt"}),
                         DEVICE_FOLDER, timeouts});
    std::stop_source pressed;
    pressed.request_stop();
    const TransferResult early =
        batch.run(pressed.get_token(), {}, {[](const std::string&) {}, [](double) {}});
    EXPECT_EQ(early.outcome, Outcome::Cancelled);
    EXPECT_EQ(early.message, "Cancelled after 0/1 file(s)");
    EXPECT_EQ(device.calls_of("adb").size(), calls);
}

TEST_F(TransferBatchTest, OnlyACopyWithoutProgressTimesOut) {
    write(local / "a.txt", std::string(4000, 'a'));
    write(local / "b.txt", "b");
    timeouts.stall = 1500ms;

    // A slow copy that keeps moving takes longer than the stall time and still succeeds.
    device.set_switch("push-a.txt", "rate 1000");
    const TransferResult slow = push({"a.txt", "b.txt"});
    EXPECT_EQ(slow.outcome, Outcome::Succeeded);
    EXPECT_EQ(slow.message, "Pushed 2 file(s) successfully");
    EXPECT_EQ(read(storage / "a.txt"), std::string(4000, 'a'));

    // One that stops moving is killed, names the file and leaves nothing behind.
    fs::remove(storage / "a.txt");
    fs::remove(storage / "b.txt");
    device.set_switch("push-a.txt", "stall-after 1000");
    test::LogCapture logs;
    const TransferResult stalled = push({"a.txt", "b.txt"});
    EXPECT_EQ(stalled.outcome, Outcome::Failed);
    EXPECT_EQ(stalled.message, "Push timed out: a.txt");
    EXPECT_TRUE(logs.contains("Push timed out: a.txt"));
    EXPECT_TRUE(names_in(storage).empty());
}

TEST_F(TransferBatchTest, AFileIsReplacedOnlyWhenAskedAndItsCopySucceeds) {
    write(storage / "notes.txt", "hello");
    write(local / "notes.txt", "old local notes");
    write(storage / "big.bin", std::string(10000, 'z'));
    write(local / "big.bin", "precious");

    // Unless the user agreed, what is there stays, either way; the copy is said as not made.
    EXPECT_EQ(pull({"notes.txt"}).message, "0 copied, 1 skipped: already there");
    EXPECT_EQ(read(local / "notes.txt"), "old local notes");
    EXPECT_EQ(push({"notes.txt"}).message, "0 copied, 1 skipped: already there");
    EXPECT_EQ(read(storage / "notes.txt"), "hello");
    EXPECT_TRUE(leftovers_in(storage).empty());
    replacing = true;
    EXPECT_EQ(pull({"notes.txt"}).message, "Pulled 1 file(s) successfully");
    EXPECT_EQ(read(local / "notes.txt"), "hello");

    // A failing and a stopped pull over an existing file leave it as it was, and no temporary.
    device.set_switch("pull-big.bin", "partial");
    const TransferResult failed = pull({"big.bin"});
    EXPECT_EQ(failed.outcome, Outcome::Failed);
    EXPECT_TRUE(failed.message.starts_with("Pull failed: ")) << failed.message;
    EXPECT_EQ(read(local / "big.bin"), "precious");

    device.set_switch("pull-big.bin", "slow 30");
    stop_at("Pulling big.bin (1/1)... 4.9 KB of 9.8 KB");
    EXPECT_EQ(pull({"big.bin"}).message, "Cancelled after 0/1 file(s)");
    EXPECT_EQ(read(local / "big.bin"), "precious");
    EXPECT_EQ(names_in(local.path()), (std::vector<std::string>{"big.bin", "notes.txt"}));
}

TEST_F(TransferBatchTest, ManyFilesGoInOneRunAndProgressFollowsTheBytes) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(fmt::format("{:02}.txt", i));
        write(storage / names.back(), std::string(100 + i, 'n'));
    }
    write(storage / "big.bin", std::string(10000, 'z'));
    EXPECT_EQ(pull(names).message, "Pulled 40 file(s) successfully");
    EXPECT_EQ(adb_calls("pull"), 1);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(read(local / names[i]), std::string(100 + i, 'n'));
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    // Within one large file the progress and the text follow the bytes that have arrived.
    device.set_switch("pull-big.bin", "stall-after 5000");
    stop_at("Pulling big.bin (1/1)... 4.9 KB of 9.8 KB, ");
    EXPECT_EQ(pull({"big.bin"}).message, "Cancelled after 0/1 file(s)");
    ASSERT_FALSE(activities.empty());
    EXPECT_TRUE(activities.back().ends_with(" left")) << activities.back();
    EXPECT_NE(std::find(fractions.begin(), fractions.end(), 0.5), fractions.end());
    EXPECT_FALSE(fs::exists(local / "big.bin"));
    EXPECT_TRUE(leftovers_in(local.path()).empty());
}

TEST_F(TransferBatchTest, NamesStayAsTheyAreBothWays) {
    const std::vector<std::string> names = {"back\\slash.txt", "two\nlines.txt",
                                            std::string(251, 'L') + ".txt"};
    for (const auto& name : names) write(local / name, name);
    EXPECT_EQ(push(names).message, "Pushed 3 file(s) successfully");
    for (const auto& name : names) EXPECT_EQ(read(storage / name), name);

    for (const auto& name : names) fs::remove(local / name);
    EXPECT_EQ(pull(names).message, "Pulled 3 file(s) successfully");
    for (const auto& name : names) EXPECT_EQ(read(local / name), name);
}

TEST_F(TransferBatchTest, AnOwnerGoingAwayEndsTheCopyAndLeavesTheDeviceFolderForLater) {
    write(local / "big.bin", std::string(10000, 'b'));
    device.set_switch("push", "stall-after 10");
    bool running_meanwhile = false;
    on_activity = [&](const std::string& text) {
        running_meanwhile = TransferBatch::any_running();
        if (text.starts_with("Pushing big.bin (1/1)... 10 B of 9.8 KB")) quit.request_stop();
    };
    const auto started = std::chrono::steady_clock::now();
    const TransferResult result = push({"big.bin"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // not the stall time
    EXPECT_TRUE(running_meanwhile);
    EXPECT_FALSE(TransferBatch::any_running());
    // The copy's hidden folder stays for the next listing to remove: no rm runs for it now.
    EXPECT_EQ(leftovers_in(storage).size(), 1u);
    EXPECT_TRUE(result.message.starts_with("Could not remove unfinished copy ")) << result.message;
    for (const auto& call : device.calls_of("adb"))
        EXPECT_FALSE(call.size() > 4 && call[4].starts_with("rm ")) << call[4];

    // A local one goes at once.
    write(storage / "big.bin", std::string(10000, 'b'));
    device.set_switch("pull", "stall-after 10");
    stop_at("Pulling big.bin (1/1)... 10 B of 9.8 KB", &quit);
    const TransferResult pulled = pull({"big.bin"});
    EXPECT_EQ(pulled.outcome, Outcome::Cancelled);
    EXPECT_EQ(pulled.message, "");
    EXPECT_EQ(names_in(local.path()), std::vector<std::string>{"big.bin"});
}

// The answers to what is already there, turned into moves: a folder that is on both sides
// merges, each file already there goes as answered, and a kept copy takes a free name.
TEST(TransferPlan, AnswersBecomeMovesThatReplaceOnlyWhatWasAgreed) {
    const std::vector<TreeNode> sources = {
        {"a.txt", false, 1},        {"Trip", true, 0},     {"Trip/x.jpg", false, 2},
        {"Trip/new.txt", false, 3}, {"Trip/sub", true, 0}, {"Trip/sub/y.jpg", false, 4},
        {"Trip/empty", true, 0},    {"Notes", true, 0},    {"Notes/n.txt", false, 5}};
    const std::vector<TreeNode> existing = {{"a.txt", false, 9},    {"a (2).txt", false, 9},
                                            {"Trip", true, 0},      {"Trip/x.jpg", false, 9},
                                            {"Trip/sub", false, 9}, {"Notes", false, 9}};
    TransferPlan plan;
    plan.sources = {{"/l/a.txt", "a.txt"}, {"/l/Trip", "Trip", true}, {"/l/Notes", "Notes", true}};
    plan.source_nodes = sources;
    plan.existing = existing;
    plan.conflicts = find_conflicts(sources, existing);
    std::vector<std::string> paths;
    for (const auto& c : plan.conflicts) paths.push_back(c.path);
    ASSERT_EQ(paths, (std::vector<std::string>{"a.txt", "Trip/x.jpg", "Trip/sub", "Notes"}));
    EXPECT_EQ(plan.conflicts[2].files, 1);
    EXPECT_TRUE(plan.conflicts[3].source_is_dir);
    EXPECT_FALSE(plan.conflicts[3].target_is_dir);

    using A = ConflictAnswer;
    const TransferJob job = plan_job({}, plan, {A::KeepBoth, A::Replace, A::Skip, A::Replace});
    ASSERT_EQ(job.items.size(), 3u);
    auto moves = [&](size_t i) {
        std::vector<std::string> out;
        for (const auto& m : job.items[i].moves)
            out.push_back(m.from + ">" + m.to + (m.replace ? " replace" : ""));
        return out;
    };
    EXPECT_EQ(moves(0), std::vector<std::string>{"a.txt>a (3).txt"});
    EXPECT_EQ(moves(1),
              (std::vector<std::string>{"Trip/x.jpg>Trip/x.jpg replace",
                                        "Trip/new.txt>Trip/new.txt", "Trip/empty>Trip/empty"}));
    EXPECT_EQ(moves(2), std::vector<std::string>{"Notes>Notes replace"});
    EXPECT_EQ(job.items[1].size, 9);
    EXPECT_EQ(job.items[1].files, 3);
    EXPECT_EQ(job.items[1].empty_folders, std::vector<std::string>{"Trip/empty"});
    EXPECT_EQ(job.skipped, (std::map<std::string, int>{{"already there", 1}}));

    // A file is never put in the place of a folder; a skipped top-level source is not copied.
    plan.sources = {{"/l/Trip", "Trip"}};
    plan.source_nodes = {{"Trip", false, 1}};
    plan.conflicts = find_conflicts(plan.source_nodes, existing);
    const TransferJob refused = plan_job({}, plan, {A::Replace});
    EXPECT_TRUE(refused.items.empty());
    EXPECT_EQ(refused.skipped, (std::map<std::string, int>{{"a folder of that name is there", 1}}));

    for (const auto& [name, dir, taken, expected] :
         std::vector<std::tuple<std::string, bool, std::vector<std::string>, std::string>>{
             {"IMG_0001.JPG", false, {}, "IMG_0001 (2).JPG"},
             {"a.tar.gz", false, {"a.tar (2).gz"}, "a.tar (3).gz"},
             {".bashrc", false, {}, ".bashrc (2)"},
             {"Photos.2024", true, {}, "Photos.2024 (2)"}})
        EXPECT_EQ(free_copy_name(name, dir, taken), expected);
}
