#pragma once
// The device profiles users make, kept in one JSON file under keys the store makes up (the
// settings refer to profiles by these keys). Nothing is cached: every operation reads the whole
// file and every change rewrites it, so records the program cannot read survive untouched.

#include <optional>
#include <string>
#include <vector>

#include "device_profile.h"

namespace vexmir {

class CustomProfileStore {
  public:
    // Creates the file's folder; throws when it cannot be made.
    explicit CustomProfileStore(std::string path);

    // Every stored record that makes a usable profile, key → profile in file order. Broken
    // records are left out with a warning; a flipped record whose ids earlier versions stored
    // exchanged is read as those versions showed it (internal display on top, unflipped).
    // Never throws.
    std::vector<ProfileEntry> load_all() const;

    // Stores the profile under overwrite_key when that key is in the file (keeping its place),
    // else under a new key at the end. Returns the key used. Throws when the file cannot be
    // written, or when it exists but cannot be read (it is then left as it is).
    std::string save(const DeviceProfile& profile,
                     const std::optional<std::string>& overwrite_key = std::nullopt) const;

    // Stored profiles whose name equals device_name ignoring case, in file order; the selector
    // takes the last one as the newest.
    std::vector<DeviceProfile> find_all_by_device_name(const std::string& device_name) const;

    // Removes the record of the key. False when the key is not in the file (nothing written);
    // throws when the file cannot be written.
    bool delete_profile(const std::string& key) const;

    // A fresh key for a profile name: lower-case name, blanks as "_", "_", 8 random hex digits.
    static std::string make_key(const std::string& name);

    const std::string path;

  private:
    struct Contents;
    Contents read() const;
};

}  // namespace vexmir
