/*
 * Builds named spdlog loggers that write to one shared list of sinks. get copies that list into a
 * new logger, while add_sink and remove_sink change both the list and the loggers already
 * registered; they all hold registry_mutex, so a logger created meanwhile neither misses a sink
 * nor gets it twice. setup adds the file and console sinks and should run once, as each call adds
 * another pair. Two small functions at the end turn numbers and lists into log text.
 */
#include "logging.h"

#include <ctime>
#include <mutex>
#include <vector>

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "text.h"

namespace vexmir::logging {
namespace {

// Built on first use, like the list below, so a logger can be asked for before main starts.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

std::vector<spdlog::sink_ptr>& shared_sinks() {
    static std::vector<spdlog::sink_ptr> sinks;
    return sinks;
}

// spdlog compiles its level names in lower case and says "warning" differently; the log
// format wants the upper-case names of the program's other logs.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // Indexed by spdlog's level number, so the order matters: trace and debug both read DEBUG,
        // and warn, number 3, reads WARNING.
        static constexpr std::string_view names[] = {"DEBUG", "DEBUG",    "INFO", "WARNING",
                                                     "ERROR", "CRITICAL", "OFF"};
        auto name = names[static_cast<int>(msg.level)];
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }
};

// The message itself, with what outside programs may put in it (terminal escape codes, binary
// junk) escaped; a message's own line breaks stay.
class PrintableMessageFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string text =
            printable(std::string_view(msg.payload.data(), msg.payload.size()), true);
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<PrintableMessageFlag>();
    }
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flags must be added before set_pattern, which compiles the pattern with them.
    formatter->add_flag<UpperLevelFlag>('*');
    formatter->add_flag<PrintableMessageFlag>('&');
    formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e - %n - %* - %&");
    return formatter;
}

std::shared_ptr<spdlog::logger> get(const std::string& name) {
    // Lookup and registration share one lock; otherwise two threads could both miss the name, and
    // register_logger throws on a duplicate.
    std::lock_guard lock(registry_mutex());
    if (auto existing = spdlog::get(name)) return existing;
    auto logger =
        std::make_shared<spdlog::logger>(name, shared_sinks().begin(), shared_sinks().end());
    // The logger lets debug through; the sinks from setup then keep info and above, while another
    // sink can take more.
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    spdlog::register_logger(logger);
    return logger;
}

void add_sink(const spdlog::sink_ptr& sink) {
    std::lock_guard lock(registry_mutex());
    sink->set_formatter(make_formatter());
    shared_sinks().push_back(sink);
    spdlog::apply_all(
        [&](const std::shared_ptr<spdlog::logger>& l) { l->sinks().push_back(sink); });
}

void remove_sink(const spdlog::sink_ptr& sink) {
    std::lock_guard lock(registry_mutex());
    std::erase(shared_sinks(), sink);
    spdlog::apply_all(
        [&](const std::shared_ptr<spdlog::logger>& l) { std::erase(l->sinks(), sink); });
}

std::filesystem::path setup(const std::filesystem::path& log_folder) {
    namespace fs = std::filesystem;
    fs::create_directories(log_folder);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d", &local);
    fs::path file = log_folder / (std::string("vexmir_") + stamp + ".log");

    // false means append, so runs on the same day share a file. The name is fixed here, so a run
    // past midnight keeps the file it began with.
    auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
    file_sink->set_level(spdlog::level::info);
    auto console_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console_sink->set_level(spdlog::level::info);
    add_sink(file_sink);
    add_sink(console_sink);
    return file;
}

}  // namespace vexmir::logging

namespace vexmir {

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    // A value written as 1 becomes 1.0. The letters in the search leave 1e+20, inf and nan as they
    // are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string list_text(const std::vector<std::string>& items) {
    std::string text = "[";
    // Each item after the first brings its own comma, so an empty list gives []. Quotes inside an
    // item are not escaped.
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ", '" : "'") + items[i] + "'";
    return text + "]";
}

}  // namespace vexmir
