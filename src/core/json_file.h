#pragma once
// Whole-file JSON reading and writing shared by the three stores under config/.
// Files are written in one format: 4-space indent, \u escapes for non-ASCII, members in
// their order, no trailing newline.

#include <filesystem>
#include <optional>
#include <stdexcept>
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
// The file's bytes, or nothing when it cannot be opened.
std::optional<std::string> file_text(const std::filesystem::path& path);
// Parses a file's text as read_json_file does: Ok or Damaged.
JsonRead parse_json_text(const std::string& text);

// The file's exact text for a document.
std::string format_json(const Json& document);

// Moves a file that is there but does not hold a JSON object aside to "<name>.corrupt"
// (".corrupt.1", ... when taken) and says where; nothing for a missing, unreadable or sound
// file. Throws std::runtime_error when the move fails.
std::optional<std::filesystem::path> set_aside_if_damaged(const std::filesystem::path& path);

// A file that could not be written; what() names it, reason is what the system said
// ("Read-only file system").
class JsonWriteError : public std::runtime_error {
  public:
    JsonWriteError(const std::filesystem::path& path, std::string reason);
    const std::string reason;
};

// Why a write failed, for a sentence of the user's: a JsonWriteError's reason with a lower-case
// first letter ("read-only file system"), another error's what().
std::string write_failure_cause(const std::exception& error);

// Replaces the file with the document atomically (QSaveFile): the text goes to a temporary file
// of a unique name beside it, synced to disk and then renamed over the old one, so a failed write
// never leaves half a file and two writers never share a temporary. A symbolic link stays in
// place and its target is replaced; the file keeps its permissions. A damaged file is first set
// aside so that nothing the user had is lost. Throws JsonWriteError on failure.
// Returns the text written.
std::string write_json_file(const std::filesystem::path& path, const Json& document);

}  // namespace vexmir
