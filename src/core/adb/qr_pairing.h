#pragma once
// Pairing by QR code: the code's text holds a fresh service name and password; the handheld that
// scans it offers a pairing service under that name, which a search over `adb mdns services`
// finds, pairs with (the password on adb's standard input only) and follows to the same
// handheld's connect address.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "adb/adb.h"

namespace vexmir {

// The whole search gives up after this long.
inline constexpr std::chrono::seconds QR_PAIRING_TIMEOUT{120};
// How often the search asks adb for the services on the network.
inline constexpr std::chrono::milliseconds QR_PAIRING_POLL_INTERVAL{1000};
// The first platform-tools release whose adb knows `adb mdns services`.
inline constexpr int ADB_MDNS_MIN_TOOLS_MAJOR = 31;

// A service name and password for one QR code, both fresh from the system's cryptographic
// random source.
struct QrPairingCode {
    std::string service_name;
    std::string password;

    // "WIFI:T:ADB;S:<service name>;P:<password>;;", what Android's wireless debugging scans.
    std::string text() const;
};

// A new code: "vexmir-" and 10 random lower-case letters and digits, a 16-character password
// of letters and digits (no character the QR text would have to escape).
QrPairingCode make_qr_pairing_code();

// Why this adb cannot discover handhelds, in the user's words; absent when it can.
std::optional<std::string> mdns_problem(const Adb& adb);

enum class QrPairingStage { Pairing, Connecting, Failed, TimedOut };

// What the search reports: the stage it reached; for Connecting the address to connect to, for
// Failed the reason in the user's words.
struct QrPairingUpdate {
    QrPairingStage stage = QrPairingStage::Pairing;
    std::string address;
    std::string message;
};

// The search on a thread of its own. It reports each stage through `report` (called on that
// thread) and ends after Connecting, Failed or TimedOut, or when cancelled.
class QrPairingSearch {
  public:
    using Report = std::function<void(const QrPairingUpdate&)>;

    QrPairingSearch(Adb adb, QrPairingCode code, Report report,
                    std::chrono::milliseconds timeout = QR_PAIRING_TIMEOUT,
                    std::chrono::milliseconds interval = QR_PAIRING_POLL_INTERVAL);
    // Cancels the search and waits for its thread (an adb child is killed).
    ~QrPairingSearch();
    QrPairingSearch(const QrPairingSearch&) = delete;
    QrPairingSearch& operator=(const QrPairingSearch&) = delete;

    // Stops the search; nothing is reported after it returns.
    void cancel();

  private:
    void run();
    // Waits one interval; false when cancelled meanwhile.
    bool pause();
    bool cancelled() const { return cancelled_; }

    Adb adb_;
    QrPairingCode code_;
    Report report_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace vexmir
