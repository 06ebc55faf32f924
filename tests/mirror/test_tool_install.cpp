// The offer to install missing tools: only packages the system has, at most once per program
// version, through stand-in package tools on a private search path that record their calls.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "adb/tool_install.h"
#include "log_capture.h"
#include "temp_dir.h"

using namespace vexmir;
using Strings = std::vector<std::string>;

namespace {

// `apt-cache policy` as Debian 12 answers it: the real package, the virtual name, an unknown one.
const char* POLICY_ADB =
    "adb:\n  Installed: (none)\n  Candidate: 1:29.0.6-28\n  Version table:\n     1:29.0.6-28 "
    "500\n        500 http://deb.debian.org/debian bookworm/main amd64 Packages\n";
const char* POLICY_VIRTUAL =
    "android-tools-adb:\n  Installed: (none)\n  Candidate: (none)\n  Version table:\n";
const char* POLICY_UNKNOWN = "";

// Package tools that exist only in a private folder put first on the search path.
class StandInTools {
  public:
    StandInTools() : saved_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", dir_.path().c_str(), 1);
    }
    ~StandInTools() { setenv("PATH", saved_path_.c_str(), 1); }

    // A tool that records "NAME ARGS" and runs `body` (shell).
    void add(const std::string& name, const std::string& body) {
        test::write_file(dir_ / name, "#!/bin/sh\necho \"" + name + " $*\" >> " +
                                          record().string() + "\n" + body + "\n");
        std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
    }
    std::filesystem::path record() const { return dir_ / "record"; }
    std::string calls() const {
        return std::filesystem::exists(record()) ? test::read_file(record()) : "";
    }
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    test::TempDir dir_;
    std::string saved_path_;
};

}  // namespace

TEST(ToolInstall, OffersOnlyAvailablePackagesOncePerVersion) {
    struct Case {
        const char* name;
        bool scrcpy_available;
        const char* offered_version;
        Strings offer;
    };
    const Strings wanted = {"adb", "scrcpy"};
    for (const Case& c : {
             Case{"both available, never offered", true, "", {"adb", "scrcpy"}},
             Case{"no scrcpy package (Debian 12)", false, "", {"adb"}},
             Case{"offered for an older version", true, "1.0.4", {"adb", "scrcpy"}},
             Case{"already offered for this version", true, "1.0.5", {}},
             Case{"already offered, scrcpy missing", false, "1.0.5", {}},
         }) {
        SCOPED_TRACE(c.name);
        auto has = [&](const std::string& package) {
            return package != "scrcpy" || c.scrcpy_available;
        };
        EXPECT_EQ(packages_to_offer(wanted, has, c.offered_version, "1.0.5"), c.offer);
    }
    EXPECT_EQ(tool_packages(PackageManager::Apt, {true, true}), (Strings{"adb", "scrcpy"}));
    EXPECT_EQ(tool_packages(PackageManager::Apt, {false, true}), (Strings{"scrcpy"}));
    EXPECT_EQ(tool_packages(PackageManager::Pacman, {true, false}), (Strings{"android-tools"}));
}

TEST(ToolInstall, AptPolicyCandidate) {
    EXPECT_TRUE(apt_policy_has_candidate(POLICY_ADB));
    EXPECT_FALSE(apt_policy_has_candidate(POLICY_VIRTUAL));
    EXPECT_FALSE(apt_policy_has_candidate(POLICY_UNKNOWN));
}

TEST(ToolInstall, DebianInstallsAdbOnlyAndAsksOncePerVersion) {
    test::LogCapture logs;
    StandInTools tools;
    tools.add("apt-get", "exit 0");
    tools.add("pkexec", "exit 0");
    // Like Debian 12: adb has a candidate, scrcpy is unknown.
    tools.add("apt-cache",
              std::string("case \"$2\" in adb) printf '%s' '") + POLICY_ADB + "';; esac\nexit 0");

    const ToolInstall first = offer_tool_install({true, true}, "", "1.0.5");
    EXPECT_TRUE(first.offered);
    EXPECT_TRUE(first.installed);
    EXPECT_EQ(tools.calls(),
              "apt-cache policy adb\napt-cache policy scrcpy\npkexec apt-get install -y adb\n");
    EXPECT_TRUE(logs.contains("The package manager has no package 'scrcpy'"));

    // The next start of the same version asks nothing and runs nothing.
    std::filesystem::remove(tools.record());
    EXPECT_FALSE(offer_tool_install({true, true}, "1.0.5", "1.0.5").offered);
    EXPECT_EQ(tools.calls(), "");
    EXPECT_TRUE(logs.contains("Installation was already offered for version 1.0.5"));

    // Nothing the system has: no password prompt, and the offer stays open for later.
    EXPECT_FALSE(offer_tool_install({false, true}, "1.0.4", "1.0.5").offered);
    EXPECT_EQ(tools.calls(), "apt-cache policy scrcpy\n");
}

TEST(ToolInstall, PacmanIsPreferredAndAFailedInstallIsReported) {
    test::LogCapture logs;
    StandInTools tools;
    EXPECT_FALSE(offer_tool_install({true, true}, "", "1.0.5").offered);
    EXPECT_TRUE(logs.contains("No supported package manager found (pacman, apt)."));

    tools.add("apt-get", "exit 0");
    tools.add("pacman", "exit 0");
    tools.add("pkexec", "exit 100");
    const ToolInstall failed = offer_tool_install({true, true}, "", "1.0.5");
    EXPECT_TRUE(failed.offered);
    EXPECT_FALSE(failed.installed);
    EXPECT_EQ(tools.calls(),
              "pacman -Si android-tools\npacman -Si scrcpy\n"
              "pkexec pacman -S --noconfirm android-tools scrcpy\n");
    EXPECT_TRUE(logs.contains("Installation command failed"));
}
