#include "json_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vexmir {
namespace fs = std::filesystem;

JsonRead read_json_file(const fs::path& path) {
    JsonRead result;
    std::error_code ec;
    if (!fs::exists(path, ec)) return result;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.status = JsonReadStatus::Unreadable;
        result.error = "cannot open " + path.string();
        return result;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    try {
        result.value = Json::parse(buffer.str());
        result.status = JsonReadStatus::Ok;
    } catch (const Json::exception& e) {
        result.status = JsonReadStatus::Damaged;
        result.error = e.what();
    }
    return result;
}

std::string format_json(const Json& document) { return document.dump(4, ' ', true); }

namespace {

void set_aside_if_damaged(const fs::path& path) {
    JsonRead current = read_json_file(path);
    bool damaged = current.status == JsonReadStatus::Damaged ||
                   (current.status == JsonReadStatus::Ok && !current.value.is_object());
    if (!damaged) return;
    fs::path aside = path.string() + ".corrupt";
    for (int n = 1; fs::exists(aside); ++n) aside = path.string() + ".corrupt." + std::to_string(n);
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec)
        throw std::runtime_error("cannot move damaged " + path.string() +
                                 " aside: " + ec.message());
}

}  // namespace

void write_json_file(const fs::path& path, const Json& document) {
    set_aside_if_damaged(path);
    fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + temp.string());
        out << format_json(document);
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw std::runtime_error("cannot write " + temp.string());
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::string reason = ec.message();
        fs::remove(temp, ec);
        throw std::runtime_error("cannot replace " + path.string() + ": " + reason);
    }
}

}  // namespace vexmir
