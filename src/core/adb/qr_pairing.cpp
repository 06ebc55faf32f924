/*
 * Makes the name and password for a pairing QR code, checks that adb can do network discovery, and
 * runs the search for the handheld that scanned the code. The search polls adb's service list on
 * its own thread, first for the code's service name, then, once paired, for a connect service on
 * the same host. It ends by reporting that address and does not connect itself. mutex_ guards
 * cancellation and the reports.
 */
#include "adb/qr_pairing.h"

#include <QRandomGenerator>

#include <fmt/format.h>

#include <utility>

#include "adb/device_link.h"
#include "adb/mdns.h"
#include "logging.h"
#include "text.h"

namespace vexmir {
namespace {

auto log() { return logging::get("scrcpy_manager"); }

constexpr char LOWER_AND_DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr char LETTERS_AND_DIGITS[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

template <size_t N>
std::string random_text(const char (&alphabet)[N], int length) {
    // The system generator draws from the operating system's secure source, which suits a
    // password.
    QRandomGenerator* random = QRandomGenerator::system();
    std::string text;
    // N counts the terminating zero and bounded() excludes its limit: for the 36 characters of
    // LOWER_AND_DIGITS N is 37, so the index runs from 0 to 35.
    for (int i = 0; i < length; ++i) text += alphabet[random->bounded(static_cast<int>(N - 1))];
    return text;
}

std::string too_old(const std::string& version_text) {
    return fmt::format(
        "Pairing by QR code needs adb from platform-tools {} or newer{}. Pair with the code "
        "below instead, or put a newer adb into Vexmir's bin folder.",
        ADB_MDNS_MIN_TOOLS_MAJOR, version_text.empty() ? "" : "; this adb is " + version_text);
}

}  // namespace

std::string QrPairingCode::text() const {
    // Nothing is escaped here, so name and password must stay free of ";" and ":", as both
    // alphabets are.
    return "WIFI:T:ADB;S:" + service_name + ";P:" + password + ";;";
}

QrPairingCode make_qr_pairing_code() {
    return {"vexmir-" + random_text(LOWER_AND_DIGITS, 10), random_text(LETTERS_AND_DIGITS, 16)};
}

std::optional<std::string> mdns_problem(const Adb& adb) {
    const std::optional<AdbToolsVersion> version = adb_tools_version(adb);
    if (version && version->major < ADB_MDNS_MIN_TOOLS_MAJOR) return too_old(version->text);
    CommandResult r = adb.mdns_check();
    if (!r.exited()) return "adb could not be asked for network discovery: " + r.error;
    const std::string said = trim(r.out + "\n" + r.err);
    // Tested before the exit code, so an adb that lacks the command gets the advice to update
    // instead of the general message. This also catches an old adb whose version could not be
    // read.
    if (said.find("unknown command") != std::string::npos)
        return too_old(version ? version->text : "");
    if (r.exit_code != 0 || ascii_lower(said).find("unavailable") != std::string::npos)
        return "adb's network discovery does not work here: " + said;
    return std::nullopt;
}

// The thread starts during initialisation, so thread_ must be declared after every member that
// run() uses.
QrPairingSearch::QrPairingSearch(Adb adb, QrPairingCode code, Report report,
                                 std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds interval)
    : adb_(std::move(adb)),
      code_(std::move(code)),
      report_(std::move(report)),
      timeout_(timeout),
      interval_(interval),
      thread_([this] { run(); }) {}

QrPairingSearch::~QrPairingSearch() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

void QrPairingSearch::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wake_.notify_all();
}

bool QrPairingSearch::pause() {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, so a full interval gives true and a cancellation
    // gives false at once.
    return !wake_.wait_for(lock, interval_, [this] { return cancelled(); });
}

void QrPairingSearch::run() {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    // The flag is tested and the report made under one lock, so no report starts after cancel()
    // has returned. The callback runs on the search thread with mutex_ held, so it must not call
    // cancel() or destroy the search.
    auto tell = [this](const QrPairingUpdate& update) {
        std::lock_guard lock(mutex_);
        if (!cancelled()) report_(update);
    };
    const std::function<bool()> stop = [this] { return cancelled(); };
    std::optional<MdnsService> paired;
    log()->info("Looking for a handheld offering {}", code_.service_name);
    while (!cancelled()) {
        // One deadline covers both phases and is tested only between rounds, so a running adb call
        // can overrun it.
        if (std::chrono::steady_clock::now() >= deadline) {
            log()->warn("No handheld paired by QR code in time");
            tell({QrPairingStage::TimedOut, "", ""});
            return;
        }
        CommandResult r = adb_.mdns_services(stop);
        if (r.ok()) {
            const std::vector<MdnsService> services = parse_mdns_services(r.out);
            if (!paired) {
                if (auto offered = find_pairing_service(services, code_.service_name)) {
                    tell({QrPairingStage::Pairing, offered->address(), ""});
                    const PairResult result =
                        pair_device(adb_, offered->address(), code_.password, stop);
                    // A cancelled pairing run says nothing about the handheld, so its result is
                    // not judged.
                    if (cancelled()) return;
                    if (!result.paired) {
                        tell({QrPairingStage::Failed, offered->address(),
                              result.problem.value_or("The handheld refused the pairing: show a "
                                                      "new code and scan it again.")});
                        return;
                    }
                    // From now on rounds look for this host, not the service name.
                    paired = offered;
                    continue;  // its connect service is usually listed already
                }
            } else if (auto target = find_connect_service(services, paired->host)) {
                log()->info("Paired handheld offers wireless debugging at {}", target->address());
                tell({QrPairingStage::Connecting, target->address(), ""});
                return;
            }
        } else if (!r.stopped()) {
            log()->debug("adb mdns services failed: {}",
                         r.exited() ? trim(r.out + r.err) : r.error);
        }
        if (!pause()) return;
    }
}

}  // namespace vexmir
