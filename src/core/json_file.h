#pragma once
// Whole-file JSON reading and writing shared by the three stores under config/.
// Files are written in one format: 4-space indent, \u escapes for non-ASCII, members in
// their order, no trailing newline.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace vexmir {

using Json = nlohmann::ordered_json;

enum class JsonReadStatus { Missing, Ok, Damaged, Unreadable };

struct JsonRead {
    JsonReadStatus status = JsonReadStatus::Missing;
    Json value;         // the parsed document when status is Ok
    std::string error;  // what went wrong otherwise
};

// Reads and parses the file; never throws.
JsonRead read_json_file(const std::filesystem::path& path);

// The file's exact text for a document.
std::string format_json(const Json& document);

// Replaces the file with the document atomically: the text goes to a temporary file beside it,
// which is then renamed over the old one, so a failed write never leaves half a file. A file
// that is there but does not hold a JSON object is first moved aside to "<name>.corrupt"
// (".corrupt.1", ... when taken) so that nothing the user had is lost. Throws
// std::runtime_error on failure.
void write_json_file(const std::filesystem::path& path, const Json& document);

}  // namespace vexmir
