// QR pairing: the code's text, reading `adb mdns services`, and the search against the simulated
// adb (pairing through standard input, following the handheld to its connect address).

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "adb/mdns.h"
#include "adb/qr_pairing.h"
#include "simulator.h"
#include "temp_dir.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;

namespace {

// Follows a pairing by QR code from the random code to the address the mirror will connect to,
// with a simulated device answering the adb calls. A QrPairingSearch starts working as soon as it
// is constructed: it looks through the announced services for the code's name, pairs there, then
// looks for a connect service on the same host. It tells its progress through a callback, which
// Reports stores under a mutex so that the test can wait for the final stage. Each search is a
// local of its test, so it is destroyed before the Reports object its callback writes to.
TEST(QrPairingCode, TextAndFreshRandomParts) {
    // The extra parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments.
    EXPECT_EQ((QrPairingCode{"vexmir-k3j9d0a8qz", "Secret123"}.text()),
              "WIFI:T:ADB;S:vexmir-k3j9d0a8qz;P:Secret123;;");
    std::set<std::string> names, passwords;
    for (int i = 0; i < 20; ++i) {
        const QrPairingCode code = make_qr_pairing_code();
        EXPECT_TRUE(std::regex_match(code.service_name, std::regex("vexmir-[a-z0-9]{10}")))
            << code.service_name;
        // Nothing the QR text would have to escape (; , : \ ").
        EXPECT_TRUE(std::regex_match(code.password, std::regex("[A-Za-z0-9]{16}")))
            << code.password;
        names.insert(code.service_name);
        passwords.insert(code.password);
    }
    // With ten characters drawn from 36 for the name and sixteen from 62 for the password, a
    // repeat among twenty codes is practically impossible unless the random source is broken.
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(passwords.size(), 20u);
}

TEST(MdnsServices, ParsesRealListings) {
    struct Case {
        const char* what;
        std::string output;
        std::vector<MdnsService> expected;
    };
    // A type loses its trailing dot, so both spellings compare equal later. In lines without tabs
    // the name may contain blanks itself, so it runs up to the service type. A line is dropped
    // when its name is empty, its port is missing, not a number or above 65535 (70000 here), or
    // its type is not one of adb's.
    const Case cases[] = {
        {"tabs, as platform-tools print them",
         "List of discovered mdns services\n"
         "adb-R58M12345-AbCdEf\t_adb-tls-connect._tcp\t192.168.1.50:37129\n"
         "vexmir-k3j9d0a8qz\t_adb-tls-pairing._tcp\t192.168.1.50:41235\n",
         {{"adb-R58M12345-AbCdEf", "_adb-tls-connect._tcp", "192.168.1.50", 37129},
          {"vexmir-k3j9d0a8qz", "_adb-tls-pairing._tcp", "192.168.1.50", 41235}}},
        {"a trailing dot in the type, CRLF line ends, blank lines",
         "List of discovered mdns services\r\n\r\n"
         "adb-R58M12345-AbCdEf\t_adb-tls-connect._tcp.\t192.168.1.50:37129\r\n",
         {{"adb-R58M12345-AbCdEf", "_adb-tls-connect._tcp", "192.168.1.50", 37129}}},
        {"a name with blanks, tab-separated",
         "Pixel 7 Pro (2)\t_adb-tls-connect._tcp\t10.0.0.7:40001\n",
         {{"Pixel 7 Pro (2)", "_adb-tls-connect._tcp", "10.0.0.7", 40001}}},
        {"blanks only: the name keeps its blanks",
         "  Pixel 7 Pro   _adb-tls-pairing._tcp.   10.0.0.7:40002\n",
         {{"Pixel 7 Pro", "_adb-tls-pairing._tcp", "10.0.0.7", 40002}}},
        {"unusable lines are skipped",
         "List of discovered mdns services\n"
         "only-two\t_adb-tls-connect._tcp\n"
         "no-port\t_adb-tls-connect._tcp\t192.168.1.50\n"
         "bad-port\t_adb-tls-connect._tcp\t192.168.1.50:70000\n"
         "word-port\t_adb-tls-connect._tcp\t192.168.1.50:abc\n"
         "\t_adb-tls-connect._tcp\t192.168.1.50:5555\n"
         "printer\t_ipp._tcp\t192.168.1.9:631\n"
         "ERROR: mdns daemon unavailable\n",
         {}},
        {"nothing listed", "List of discovered mdns services\n", {}},
        {"empty output", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole lists are compared, so the order of the services and any surplus entry count too.
        EXPECT_EQ(parse_mdns_services(c.output), c.expected);
    }
}

TEST(MdnsServices, LookUpsMatchTypeAndNameOrHost) {
    // The list is full of near misses placed ahead of the right entries: another handheld's
    // pairing service, and the wanted name under the connect type on a different host. A look-up
    // that checks the type alone or the name alone picks one of those.
    const std::vector<MdnsService> services = parse_mdns_services(
        "other-pairing\t_adb-tls-pairing._tcp\t192.168.1.60:41000\n"
        "adb-OTHER-1\t_adb-tls-connect._tcp\t192.168.1.60:38000\n"
        "vexmir-k3j9d0a8qz\t_adb-tls-connect._tcp\t192.168.1.99:1111\n"
        "vexmir-k3j9d0a8qz\t_adb-tls-pairing._tcp.\t192.168.1.50:41235\n"
        "adb-R58M12345-AbCdEf\t_adb-tls-connect._tcp.\t192.168.1.50:37129\n");
    auto pairing = find_pairing_service(services, "vexmir-k3j9d0a8qz");
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->address(), "192.168.1.50:41235");
    // The name must match in full; this one lacks the last letter.
    EXPECT_FALSE(find_pairing_service(services, "vexmir-k3j9d0a8q"));
    // The connect service carries a name of its own, not the one from the QR code, so the host is
    // what links it to the pairing.
    auto target = find_connect_service(services, "192.168.1.50");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->address(), "192.168.1.50:37129");
    EXPECT_FALSE(find_connect_service(services, "192.168.1.5"));
}

// Collects the reports of one search; waits for the last one.
class Reports {
  public:
    // The returned callback keeps a pointer to this object, so the object has to outlive the
    // search that holds the callback.
    QrPairingSearch::Report sink() {
        return [this](const QrPairingUpdate& update) {
            std::lock_guard lock(mutex_);
            seen_.push_back(update);
            changed_.notify_all();
        };
    }
    // The final report (Connecting, Failed or TimedOut); absent after 60 s without one.
    std::optional<QrPairingUpdate> last() {
        std::unique_lock lock(mutex_);
        // The condition is checked under the lock before any waiting, so a final report that
        // arrived earlier is not missed. A Pairing report wakes the wait but does not end it.
        const bool ended = changed_.wait_for(lock, 60s, [this] {
            return !seen_.empty() && seen_.back().stage != QrPairingStage::Pairing;
        });
        // The lock is still held, so the last entry cannot change while it is copied. After a
        // timeout the list may be empty, which is why back() is not touched then.
        return ended ? std::optional(seen_.back()) : std::nullopt;
    }
    // Returns a copy, so the caller can go through it while further reports come in.
    std::vector<QrPairingUpdate> all() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Every access goes through mutex_.
    std::vector<QrPairingUpdate> seen_;
};

class QrPairingSearchTest : public ::testing::Test {
  protected:
    test::SimulatedDevice device;
    Adb adb{test::SimulatedDevice::adb_path()};
    QrPairingCode code{"vexmir-k3j9d0a8qz", "Pw0rdFromTheQr1x"};
    Reports reports;
};

TEST_F(QrPairingSearchTest, PairsThroughStandardInputAndFindsTheConnectAddress) {
    device.set_pair_code(code.password);
    // The other handheld is listed first and also offers pairing, so taking the first pairing
    // service would go to the wrong device.
    device.set_mdns_services({
        "other-handheld\t_adb-tls-pairing._tcp\t192.168.1.60:41000",
        "adb-R58M12345-AbCdEf\t_adb-tls-connect._tcp.\t192.168.1.50:37129",
        "vexmir-k3j9d0a8qz\t_adb-tls-pairing._tcp.\t192.168.1.50:41235",
    });
    // The 60 s are the limit of the whole search, far more than it needs here, so a slow machine
    // does not turn into a TimedOut report.
    QrPairingSearch search(adb, code, reports.sink(), 60s, 20ms);
    auto last = reports.last();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->stage, QrPairingStage::Connecting);
    // Pairing and connecting use different ports on the same host: 41235 was for pairing, 37129 is
    // the one to connect to.
    EXPECT_EQ(last->address, "192.168.1.50:37129");
    EXPECT_EQ(reports.all().front().stage, QrPairingStage::Pairing);
    EXPECT_EQ(reports.all().front().address, "192.168.1.50:41235");
    // The password never reaches adb's command line.
    std::vector<std::vector<std::string>> pairs;
    for (const auto& argv : device.calls_of("adb")) {
        EXPECT_EQ(std::find(argv.begin(), argv.end(), code.password), argv.end());
        // The size check guards argv[1] for a call without arguments.
        if (argv.size() > 1 && argv[1] == "pair") pairs.push_back(argv);
    }
    // Exactly one pair call is expected, with nothing after the address, so the password has to go
    // in through standard input.
    EXPECT_EQ(pairs,
              (std::vector<std::vector<std::string>>{{"adb", "pair", "192.168.1.50:41235"}}));
}

TEST_F(QrPairingSearchTest, WaitsForTheConnectServiceAfterPairing) {
    device.set_pair_code(code.password);
    device.set_mdns_services({"vexmir-k3j9d0a8qz\t_adb-tls-pairing._tcp\t192.168.1.50:41235"});
    QrPairingSearch search(adb, code, reports.sink(), 60s, 20ms);
    // Paired, then still searching: only the Pairing report so far.
    ASSERT_TRUE(test::wait_until([&] {
        // Waiting for the recorded pair call makes sure that the connect service appears only
        // after pairing has begun; offered sooner, it would leave the waiting untested.
        for (const auto& argv : device.calls_of("adb"))
            if (argv.size() > 1 && argv[1] == "pair") return true;
        return false;
    }));
    // The pairing service is no longer in this list, so the search has to remember the host it
    // paired with.
    device.set_mdns_services({"adb-X-1\t_adb-tls-connect._tcp\t192.168.1.50:40404"});
    auto last = reports.last();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->stage, QrPairingStage::Connecting);
    EXPECT_EQ(last->address, "192.168.1.50:40404");
}

TEST_F(QrPairingSearchTest, WrongPasswordFailsAndSilenceTimesOut) {
    device.set_pair_code("SomethingElse");
    device.set_mdns_services({"vexmir-k3j9d0a8qz\t_adb-tls-pairing._tcp\t192.168.1.50:41235"});
    {
        // The inner block destroys this search before the services change for the next one.
        QrPairingSearch search(adb, code, reports.sink(), 60s, 20ms);
        auto last = reports.last();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->stage, QrPairingStage::Failed);
        // A failure still names the address that was tried and brings a message to show.
        EXPECT_EQ(last->address, "192.168.1.50:41235");
        EXPECT_FALSE(last->message.empty());
    }
    // A separate collector is needed: reports already ends with Failed, so its last() would return
    // at once with the old result.
    Reports silent;
    device.set_mdns_services({"someone-else\t_adb-tls-pairing._tcp\t192.168.1.50:41235"});
    QrPairingSearch search(adb, code, silent.sink(), 200ms, 20ms);
    auto last = silent.last();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->stage, QrPairingStage::TimedOut);
    // The timeout is the single report, because no service with the right name was found and so no
    // Pairing stage was announced.
    EXPECT_EQ(silent.all().size(), 1u);
}

TEST_F(QrPairingSearchTest, CancelStopsTheSearchWithoutAReport) {
    QrPairingSearch search(adb, code, reports.sink(), 60s, 20ms);
    // At least two calls prove that the search is up and running before it is cancelled.
    ASSERT_TRUE(test::wait_until([&] { return device.calls_of("adb").size() >= 2; }));
    search.cancel();
    const size_t calls = device.calls_of("adb").size();
    // Offered only now: a cancelled search neither pairs nor reports.
    device.set_pair_code(code.password);
    device.set_mdns_services({"vexmir-k3j9d0a8qz\t_adb-tls-pairing._tcp\t192.168.1.50:41235"});
    std::this_thread::sleep_for(200ms);
    // One more call is allowed, since adb may have been starting at the moment of the cancel. The
    // 200 ms before this check are ten times the 20 ms given to the search, so a search still
    // running would have made more calls.
    EXPECT_LE(device.calls_of("adb").size(), calls + 1);
    EXPECT_TRUE(reports.all().empty());
}

TEST(MdnsSupport, AnAdbWithoutDiscoveryIsNamed) {
    test::SimulatedDevice device;
    test::TempDir bin;
    // adb's version is read once per program path: each case gets an adb of its own name.
    int copies = 0;
    auto fresh_adb = [&] {
        const auto path = bin / ("adb" + std::to_string(++copies));
        // A link under a new name (adb1, adb2 and so on) still runs the same simulated program but
        // counts as a different path, so the version set just before is read anew.
        std::filesystem::create_symlink(test::SimulatedDevice::adb_path(), path);
        return Adb(path.string());
    };
    EXPECT_EQ(mdns_problem(fresh_adb()), std::nullopt);

    // 29 is below the required 31, so the version alone settles it, and the message repeats it in
    // full with its suffix.
    device.set_adb_version("29.0.6-debian");
    auto old = mdns_problem(fresh_adb());
    ASSERT_TRUE(old);
    EXPECT_EQ(*old,
              "Pairing by QR code needs adb from platform-tools 31 or newer; this adb is "
              "29.0.6-debian. Pair with the code below instead, or put a newer adb into Vexmir's "
              "bin folder.");

    // A version line that claims more than the program knows: its answer decides.
    device.set_adb_version("34.0.4");
    // The version is new enough here, yet the command is refused, so the advice about a newer adb
    // must still appear.
    device.set_switch("mdns", "stderr adb: unknown command mdns\nexit 1");
    auto unknown = mdns_problem(fresh_adb());
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->find("platform-tools 31 or newer; this adb is 34.0.4."), std::string::npos)
        << *unknown;

    // Here the command exists and prints an error of its own. That text is passed on, without the
    // advice to get a newer adb.
    device.set_switch("mdns", "stdout ERROR: mdns daemon unavailable");
    auto broken = mdns_problem(fresh_adb());
    ASSERT_TRUE(broken);
    EXPECT_EQ(*broken,
              "adb's network discovery does not work here: ERROR: mdns daemon unavailable");
}

}  // namespace
