/*
 * Keeps one JSON object in memory as the program's settings and moves it between that cache and
 * its file. Readers and writers reach the cache through data(), which fills it on the first call
 * and is used with mutex_ held. Immediate writes go straight to write_locked, while store marks
 * the cache pending and lets a single-shot timer lead to write_stored, which calls the same
 * write_locked. The whole object is written each time, so any successful write also carries the
 * changes store was holding back. Signals go out after the lock taken for the change is released.
 */
#include "config.h"

#include <filesystem>
#include <utility>

#include "logging.h"

namespace vexmir {
namespace {
auto log() { return logging::get("config"); }
}  // namespace

// The body uses the member path, because the parameter path_ has already been moved from.
ConfigManager::ConfigManager(std::string path_, QObject* parent)
    : QObject(parent), path(std::move(path_)) {
    log()->info("Initializing ConfigManager with path: {}", path);
    write_timer_.setSingleShot(true);
    connect(&write_timer_, &QTimer::timeout, this, [this] { write_stored(); });
    auto folder = std::filesystem::path(path).parent_path();
    // A bare file name such as "config.json" has no parent folder, so there is nothing to create.
    if (folder.empty()) return;
    try {
        std::filesystem::create_directories(folder);
    } catch (const std::exception& e) {
        log()->error("Failed to create config directory: {}", e.what());
        throw;
    }
}

ConfigManager::~ConfigManager() { flush(); }

// The reference points into data_, so it holds only under the lock; load and get copy out of it
// before unlocking.
const Json& ConfigManager::data() const {
    if (data_) return *data_;
    JsonRead read = read_json_file(path);
    // The empty object goes in before the status is looked at, so each early return leaves a
    // filled cache and a failed read is not repeated.
    data_ = Json::object();
    switch (read.status) {
        case JsonReadStatus::Missing:
            log()->debug("Config file does not exist: {}, returning defaults", path);
            return *data_;
        case JsonReadStatus::Damaged:
            log()->error("JSON decode error reading {}: {}", path, read.error);
            set_aside();
            return *data_;
        case JsonReadStatus::Unreadable:
            log()->error("Error loading config: {}", read.error);
            return *data_;
        case JsonReadStatus::Ok:
            break;
    }
    if (!read.value.is_object()) {
        // Valid JSON of another shape carries no settings; treat it like a damaged file.
        log()->error("Error loading config: {} does not hold a JSON object", path);
        set_aside();
        return *data_;
    }
    log()->debug("Loaded config: {}", read.value.dump());
    data_ = std::move(read.value);
    return *data_;
}

Json ConfigManager::load() const {
    std::lock_guard lock(mutex_);
    return data();
}

void ConfigManager::set_aside() const {
    // Moved aside at once, so that the user's file is kept whatever is written next and the
    // defaults are used from here on.
    try {
        const auto aside = set_aside_if_damaged(path);
        if (!aside) return;
        std::string notice =
            "Settings file was damaged; kept as " + aside->filename().string() + ", defaults used";
        log()->warn("{}", notice);
        damage_notice_ = std::move(notice);
    } catch (const std::exception& e) {
        log()->error("{}", e.what());
    }
}

std::optional<std::string> ConfigManager::take_damage_notice() const {
    std::lock_guard lock(mutex_);
    // Called for its side effect: the first read is what finds the damage, so the notice is there
    // even when nothing else has asked for settings yet.
    data();
    return std::exchange(damage_notice_, std::nullopt);
}

void ConfigManager::write_locked() {
    const Json& document = data();
    log()->info("Saving config: {}", document.dump());
    // Taken before the attempt, so a failed write starts a new interval too and store does not
    // retry at every change.
    last_write_ = std::chrono::steady_clock::now();
    try {
        write_json_file(path, document);
    } catch (const std::exception& e) {
        log()->error("Failed to save config: {}", e.what());
        std::string cause = write_failure_cause(e);
        // An absent failure_cause_ differs from any text, so the first failure makes a notice; a
        // repeat of the same cause makes none.
        if (failure_cause_ != cause) failure_notice_ = "Settings not saved: " + cause;
        failure_cause_ = std::move(cause);
        failure_error_ = e.what();
        throw;
    }
    // A timer still running after this finds nothing pending, and write_stored returns at once.
    pending_ = false;
    failure_cause_.reset();
    failure_error_.reset();
    failure_notice_.reset();
    log()->info("Config saved successfully");
}

void ConfigManager::save(const Json& data_to_save) {
    Json members = Json::object();
    {
        std::lock_guard lock(mutex_);
        // This must be a copy, since data_ is replaced on the next line and the two are compared
        // below.
        const Json old = data();
        data_ = data_to_save.is_object() ? data_to_save : Json::object();
        // With {a:1, b:2} before and {a:1, c:3} after, members ends up holding c and b. The null
        // given to a removed key is a placeholder, as only the keys are announced.
        for (const auto& [key, value] : data_->items())
            if (!old.contains(key) || old.at(key) != value) members[key] = value;
        for (const auto& [key, value] : old.items())
            if (!data_->contains(key)) members[key] = nullptr;
        write_locked();
    }
    for (const auto& [key, value] : members.items()) emit changed(QString::fromStdString(key));
}

std::optional<std::string> ConfigManager::take_save_failure_notice() const {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_notice_, std::nullopt);
}

// A member stored as null counts as present, so null is returned and not default_value.
Json ConfigManager::get(const std::string& key, const Json& default_value) const {
    std::lock_guard lock(mutex_);
    const Json& settings = data();
    auto it = settings.find(key);
    return it == settings.end() ? default_value : *it;
}

void ConfigManager::set(const std::string& key, const Json& value) { update(Json{{key, value}}); }

void ConfigManager::assign(const Json& members) {
    std::vector<QString> changed_keys;
    {
        std::lock_guard lock(mutex_);
        // Fills the cache if this is the first access; data_ is dereferenced directly below.
        data();
        for (const auto& [key, value] : members.items()) {
            auto it = data_->find(key);
            if (it != data_->end() && *it == value) continue;
            (*data_)[key] = value;
            changed_keys.push_back(QString::fromStdString(key));
        }
    }
    for (const QString& key : changed_keys) emit changed(key);
}

void ConfigManager::update(const Json& members) {
    std::vector<QString> changed_keys;
    {
        std::lock_guard lock(mutex_);
        const Json before = data();
        for (const auto& [key, value] : members.items()) {
            auto it = data_->find(key);
            if (it != data_->end() && *it == value) continue;
            (*data_)[key] = value;
            changed_keys.push_back(QString::fromStdString(key));
        }
        try {
            write_locked();
        } catch (const std::exception&) {
            // The caller abandons what it was doing: the settings stay as they were.
            data_ = before;
            throw;
        }
    }
    // Reached only after the file was written, so no listener hears of a change that was rolled
    // back.
    for (const QString& key : changed_keys) emit changed(key);
}

// Starts a QTimer, so it has to run on the thread this object lives in.
bool ConfigManager::store(const Json& members) {
    assign(members);
    std::unique_lock lock(mutex_);
    pending_ = true;
    const auto since = std::chrono::steady_clock::now() - last_write_;
    // If the last write was 100.4 ms ago, 199.6 ms remain and are rounded up to 200, so the timer
    // does not fire inside the interval. A running timer is not restarted, which keeps writes
    // coming during a long drag.
    if (!write_timer_.isActive() && since < SETTINGS_SAVE_INTERVAL)
        write_timer_.start(
            std::chrono::ceil<std::chrono::milliseconds>(SETTINGS_SAVE_INTERVAL - since));
    if (!write_timer_.isActive()) {
        // write_stored may emit saveFailed, and the recursive mutex would stay held during the
        // signal if this level kept its lock.
        lock.unlock();
        write_stored();
        lock.lock();
    }
    return !failure_cause_;
}

std::optional<std::string> ConfigManager::write_failure() const {
    std::lock_guard lock(mutex_);
    return failure_error_;
}

void ConfigManager::flush() {
    write_timer_.stop();
    write_stored();
}

void ConfigManager::write_stored() {
    std::optional<std::string> notice;
    {
        std::lock_guard lock(mutex_);
        // pending_ is cleared only by a successful write, so after a failure the next store or
        // flush tries again.
        if (!pending_) return;
        try {
            write_locked();
        } catch (const std::exception&) {
            // Kept in memory: the next write tries again with everything stored.
            notice = std::exchange(failure_notice_, std::nullopt);
        }
    }
    if (notice) emit saveFailed(QString::fromStdString(*notice));
}

}  // namespace vexmir
