#include "json_file.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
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

void write_json_file(const fs::path& path, const Json& document) {
    set_aside_if_damaged(path);
    auto fail = [&](const std::string& reason) {
        throw std::runtime_error("cannot write " + path.string() + ": " + reason);
    };
    QSaveFile file(QString::fromStdU16String(path.u16string()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(file.errorString().toStdString());
    // Unbuffered, a short write (a full disk) shows here: QSaveFile overlooks one that only the
    // flush at its commit meets. The temporary is removed with the uncommitted file.
    const std::string text = format_json(document);
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        const int write_error = errno;
        fail(file.error() != QFileDevice::NoError ? file.errorString().toStdString()
                                                  : std::strerror(write_error));
    }
    if (!file.commit()) fail(file.errorString().toStdString());
}

}  // namespace vexmir
