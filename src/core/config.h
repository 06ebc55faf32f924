#pragma once
// The settings file config/config.json as one cached model: the file is read once, every owner
// reads the members from memory and writes them through here, and a member that changes says so
// (changed, with its key). Members the program does not know are kept in their places.
//
// Two ways to write: save/set/update write the file at once and throw on failure (for callers
// that abandon an action the file could not take); store changes the members at once and writes
// the file at most every SETTINGS_SAVE_INTERVAL, so that a slider dragged across the panel does
// not rewrite it at every pixel, and says a failure once per cause (saveFailed).

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QTimer>

#include "json_file.h"

namespace vexmir {

// Stored changes are written at most this often; the last one is always written.
inline constexpr std::chrono::milliseconds SETTINGS_SAVE_INTERVAL{300};

class ConfigManager : public QObject {
    Q_OBJECT

  public:
    // Creates the file's folder; throws when it cannot be made. The file is read at the first
    // look at a member.
    explicit ConfigManager(std::string path, QObject* parent = nullptr);
    // Writes what store held back.
    ~ConfigManager() override;

    // The whole object; empty when the file is missing or damaged. A damaged file is moved aside
    // to "config.json.corrupt" at the first read. Never throws.
    Json load() const;
    // What the user should be told about a damaged file that the first read set aside, once.
    std::optional<std::string> take_damage_notice() const;
    // Makes the object the settings and rewrites the file with it now; throws on failure.
    void save(const Json& data);
    // What the user should be told about the last failed write: "Settings not saved: <cause>",
    // once per cause. A write that succeeds lets the next failure be told again.
    std::optional<std::string> take_save_failure_notice() const;
    // The member, or default_value when absent.
    Json get(const std::string& key, const Json& default_value = nullptr) const;
    // Assigns the member and writes the file now; a failing write throws.
    void set(const std::string& key, const Json& value);
    // Like set for each member of the object in turn, with one write of the file.
    void update(const Json& members);
    // Assigns the members now and writes them soon (at once unless the file was written within
    // SETTINGS_SAVE_INTERVAL); a failure is logged and said through saveFailed once per cause.
    // False when the write failed, or the last one did and nothing has been written since.
    bool store(const Json& members);
    // Writes what store held back, now.
    void flush();
    // Why the last write failed, as the system said it; absent after one that worked.
    std::optional<std::string> write_failure() const;

    const std::string path;

  signals:
    // A member's value changed (set, update, save or store).
    void changed(const QString& key);
    // A write failed for a cause not said since the last write that succeeded.
    void saveFailed(const QString& notice);

  private:
    const Json& data() const;  // the lock is held
    void set_aside() const;
    // Assigns the members and says which changed; the lock is taken for the assignment only.
    void assign(const Json& members);
    // Writes the cache; the lock is held. Throws on failure.
    void write_locked();
    // Writes a stored change, saying a failure.
    void write_stored();

    mutable std::recursive_mutex mutex_;
    mutable std::optional<Json> data_;
    mutable std::optional<std::string> damage_notice_;
    std::optional<std::string> failure_cause_;  // of the last write, when it failed
    std::optional<std::string> failure_error_;
    mutable std::optional<std::string> failure_notice_;
    bool pending_ = false;
    std::chrono::steady_clock::time_point last_write_{};
    QTimer write_timer_;
};

}  // namespace vexmir
