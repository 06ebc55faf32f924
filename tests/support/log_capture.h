#pragma once
// Captures every log record (debug level and up) while it lives, formatted as in the log file.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace vexmir::test {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Formatted lines so far, oldest first.
    std::vector<std::string> lines() const;
    // True when some line contains the text.
    bool contains(const std::string& text) const;
    // Number of lines that contain the text.
    int count(const std::string& text) const;
    // Everything captured, one line each.
    std::string text() const;

  private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace vexmir::test
