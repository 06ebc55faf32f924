#include "json_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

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

std::optional<fs::path> set_aside_if_damaged(const fs::path& path) {
    JsonRead current = read_json_file(path);
    bool damaged = current.status == JsonReadStatus::Damaged ||
                   (current.status == JsonReadStatus::Ok && !current.value.is_object());
    if (!damaged) return std::nullopt;
    fs::path aside = path.string() + ".corrupt";
    for (int n = 1; fs::exists(aside); ++n) aside = path.string() + ".corrupt." + std::to_string(n);
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec)
        throw std::runtime_error("cannot move damaged " + path.string() +
                                 " aside: " + ec.message());
    return aside;
}

namespace {

// Creates a file of a fresh name beside the target, never one that is already there, so that
// two writers never share a temporary file.
std::pair<fs::path, std::FILE*> create_temporary_beside(const fs::path& target) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target.filename().string();
        name.append(".").append(std::to_string(random())).append(".tmp");
        const fs::path temp = target.parent_path() / name;
        if (std::FILE* file = std::fopen(temp.string().c_str(), "wbx")) return {temp, file};
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
}

}  // namespace

void write_json_file(const fs::path& path, const Json& document) {
    set_aside_if_damaged(path);
    // A link stays a link: its target is what gets replaced.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        target = fs::weakly_canonical(path, ec);
        if (ec) throw std::runtime_error("cannot follow " + path.string() + ": " + ec.message());
    }
    const std::string text = format_json(document);
    auto [temp, file] = create_temporary_beside(target);
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fflush(file) == 0 && written;
    const int write_error = errno;
    written = std::fclose(file) == 0 && written;
    // An existing file keeps its permissions; a new one gets the usual ones.
    if (written && fs::exists(target, ec))
        fs::permissions(temp, fs::status(target, ec).permissions(), ec);
    if (written && !ec) fs::rename(temp, target, ec);
    if (!written || ec) {
        const std::string reason = written ? ec.message() : std::strerror(write_error);
        fs::remove(temp, ec);
        throw std::runtime_error("cannot write " + target.string() + ": " + reason);
    }
}

}  // namespace vexmir
