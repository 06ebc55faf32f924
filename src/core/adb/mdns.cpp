/*
 * Turns the text of a service listing into MdnsService values and searches them.
 * parse_mdns_services cuts the output into lines, has split_fields break each into name, type and
 * address, and drops a line at the first check it fails, so bad input just shortens the list. Both
 * look-ups scan in listing order and return a copy of the first match.
 */
#include "adb/mdns.h"

#include "numbers.h"
#include "text.h"

namespace vexmir {
namespace {

std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    if (line.find('\t') != std::string::npos) {
        size_t start = 0;
        while (start <= line.size()) {
            const size_t tab = line.find('\t', start);
            std::string field = trim(line.substr(start, tab - start));
            if (!field.empty()) fields.push_back(field);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        return fields;
    }
    // Blanks only: the last two words are type and address, the rest is the name.
    std::string rest = trim(line);
    // Words are taken from the end and put in front, so "my phone _adb-tls-connect._tcp
    // host:37000" gives "my phone", the type and the address. Fewer than three words give an empty
    // result, which the caller's test for three fields drops.
    for (int i = 0; i < 2; ++i) {
        const size_t blank = rest.find_last_of(" ");
        if (blank == std::string::npos) return {};
        fields.insert(fields.begin(), trim(rest.substr(blank + 1)));
        rest = trim(rest.substr(0, blank));
    }
    fields.insert(fields.begin(), rest);
    return fields;
}

}  // namespace

std::vector<MdnsService> parse_mdns_services(const std::string& output) {
    std::vector<MdnsService> services;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const std::vector<std::string> fields = split_fields(line);
        if (fields.size() != 3 || fields[0].empty()) continue;
        std::string type = fields[1];
        // The look-ups compare the type for equality with constants that have no trailing dot.
        if (!type.empty() && type.back() == '.') type.pop_back();
        if (type.rfind("_adb", 0) != 0) continue;
        const std::string& address = fields[2];
        // Splitting at the last colon keeps a host with colons of its own whole: "a:b:5555" gives
        // "a:b" and 5555.
        const size_t colon = address.rfind(':');
        if (colon == std::string::npos || colon == 0) continue;
        const std::optional<int> port = parse_integer<int>(address.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535) continue;
        services.push_back({fields[0], type, address.substr(0, colon), *port});
    }
    return services;
}

std::optional<MdnsService> find_pairing_service(const std::vector<MdnsService>& services,
                                                const std::string& name) {
    for (const auto& service : services)
        if (service.type == MDNS_PAIRING_TYPE && service.name == name) return service;
    return std::nullopt;
}

std::optional<MdnsService> find_connect_service(const std::vector<MdnsService>& services,
                                                const std::string& host) {
    for (const auto& service : services)
        if (service.type == MDNS_CONNECT_TYPE && service.host == host) return service;
    return std::nullopt;
}

}  // namespace vexmir
