#pragma once
// Reading `adb mdns services`: the services handhelds with wireless debugging offer on the local
// network, and the look-ups the QR pairing and the reconnection make in that list.

#include <optional>
#include <string>
#include <vector>

namespace vexmir {

// The service type a handheld offers while it waits for a QR pairing.
inline constexpr char MDNS_PAIRING_TYPE[] = "_adb-tls-pairing._tcp";
// The service type a handheld offers while wireless debugging is on: where `adb connect` goes.
inline constexpr char MDNS_CONNECT_TYPE[] = "_adb-tls-connect._tcp";

// One listed service: instance name (may hold blanks), type without a trailing dot, address.
struct MdnsService {
    std::string name;
    std::string type;
    std::string host;
    int port = 0;
    bool operator==(const MdnsService&) const = default;

    // host:port, as adb connect and adb pair take it.
    std::string address() const { return host + ":" + std::to_string(port); }
};

// The services in `adb mdns services` output. Lines are "name<TAB>type<TAB>host:port"; a line
// without tabs is split at its last two blank runs. The header, blank lines and lines without a
// usable address are skipped.
std::vector<MdnsService> parse_mdns_services(const std::string& output);

// The pairing service offered under that instance name.
std::optional<MdnsService> find_pairing_service(const std::vector<MdnsService>& services,
                                                const std::string& name);

// The connect service of the handheld at host (the one that offered the pairing service or was
// connected before); absent when it offers none.
std::optional<MdnsService> find_connect_service(const std::vector<MdnsService>& services,
                                                const std::string& host);

}  // namespace vexmir
