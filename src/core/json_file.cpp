#include "json_file.h"

#include <QSaveFile>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vexmir {
namespace fs = std::filesystem;

std::optional<std::string> file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

JsonRead read_json_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    const std::optional<std::string> text = file_text(path);
    if (!text) return {JsonReadStatus::Unreadable, {}, "cannot open " + path.string()};
    return parse_json_text(*text);
}

JsonRead parse_json_text(const std::string& text) {
    JsonRead result;
    try {
        result.value = Json::parse(text);
        result.status = JsonReadStatus::Ok;
    } catch (const Json::exception& e) {
        result.status = JsonReadStatus::Damaged;
        result.error = e.what();
    }
    return result;
}

JsonWriteError::JsonWriteError(const fs::path& path, std::string reason_)
    : std::runtime_error("cannot write " + path.string() + ": " + reason_),
      reason(std::move(reason_)) {}

std::string write_failure_cause(const std::exception& error) {
    const auto* write = dynamic_cast<const JsonWriteError*>(&error);
    std::string cause = write ? write->reason : error.what();
    // Only a capital followed by a small letter: "Read-only" becomes "read-only", "EOF" stays.
    if (cause.size() > 1 && std::isupper(static_cast<unsigned char>(cause[0])) &&
        std::islower(static_cast<unsigned char>(cause[1])))
        cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return cause;
}

std::string format_json(const Json& document) { return document.dump(4, ' ', true); }

std::optional<fs::path> set_aside_if_damaged(const fs::path& path) {
    // Checked without building the document: every write passes here, and parsing a large file
    // into an ordered object costs time that grows with the square of its members.
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    const std::optional<std::string> text = file_text(path);
    if (!text) return std::nullopt;
    const size_t bom = text->rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;  // the parser skips one
    const size_t first = text->find_first_not_of(" \t\r\n", bom);
    if (first != std::string::npos && (*text)[first] == '{' && Json::accept(*text))
        return std::nullopt;
    fs::path aside = path.string() + ".corrupt";
    for (int n = 1; fs::exists(aside); ++n) aside = path.string() + ".corrupt." + std::to_string(n);
    fs::rename(path, aside, ec);
    if (ec)
        throw std::runtime_error("cannot move damaged " + path.string() +
                                 " aside: " + ec.message());
    return aside;
}

std::string write_json_file(const fs::path& path, const Json& document) {
    set_aside_if_damaged(path);
    auto fail = [&](const std::string& reason) { throw JsonWriteError(path, reason); };
    QSaveFile file(QString::fromStdU16String(path.u16string()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(file.errorString().toStdString());
    // Unbuffered, a short write (a full disk) shows here: QSaveFile overlooks one that only the
    // flush at its commit meets. The temporary is removed with the uncommitted file.
    std::string text = format_json(document);
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        const int write_error = errno;
        fail(file.error() != QFileDevice::NoError ? file.errorString().toStdString()
                                                  : std::strerror(write_error));
    }
    if (!file.commit()) fail(file.errorString().toStdString());
    return text;
}

}  // namespace vexmir
