/*
 * Gives tests folders and limits that undo themselves: the constructors change the file system or
 * the process, and the destructors put things back. The size limit and the SIGXFSZ handler belong
 * to the whole process, so overlapping limits must end in reverse order. The two file helpers read
 * and write in binary, so text comes back byte for byte.
 */
#include "temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>

namespace vexmir::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexmir-test-XXXXXX").string();
    // mkdtemp replaces the six X in the string's own buffer, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    previous_soft_ = limit.rlim_cur;
    // A write beyond the limit then fails with EFBIG instead of ending the process.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the untouched hard limit lets the destructor raise it again
    // without privileges.
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_soft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_handler_);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace vexmir::test
