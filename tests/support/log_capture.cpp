/*
 * Attaches an in-memory sink to the program's logging for the lifetime of the object. Every query
 * goes through lines(), a snapshot without line ends. The ring holds 20000 records; beyond that
 * the oldest drop out, so counts cover only what is left.
 */
#include "log_capture.h"

#include "logging.h"

namespace vexmir::test {

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20000)) {
    sink_->set_level(spdlog::level::debug);
    logging::add_sink(sink_);
}

LogCapture::~LogCapture() { logging::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const {
    auto lines = sink_->last_formatted();
    for (auto& l : lines)
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

int LogCapture::count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

std::string LogCapture::text() const {
    std::string all;
    for (const auto& l : lines()) all += l + "\n";
    return all;
}

}  // namespace vexmir::test
