// The Debian package as a user gets it: built with cpack, unpacked, its desktop entry and
// metainfo validated, and the unpacked program run in installed mode with the simulated device on
// the search path, keeping its files in the XDG folders and nothing beside itself.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "simulator.h"
#include "temp_dir.h"
#include "x_session.h"

using namespace vexmir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// status is the exit code of a normal exit. It is -1 when the program crashed, ran out of time or
// could not be started, so comparing it with an expected code from 0 to 255 fails in all those
// cases.
struct Outcome {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs a program to its end, blocking the caller. An empty folder leaves the child in the test's
// own working directory.
Outcome run(const std::string& program, const QStringList& arguments,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
            const fs::path& folder = {}) {
    QProcess process;
    // With merged channels readAll below also returns standard error, so a failed check can print
    // the tool's own message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(env);
    if (!folder.empty()) process.setWorkingDirectory(QString::fromStdString(folder.string()));
    process.start(QString::fromStdString(program), arguments);
    // The limit is in milliseconds: 300'000 is five minutes for one call, long enough for a cpack
    // run.
    if (!process.waitForFinished(300'000)) {
        // kill only sends the signal; the second wait collects the dead child before the QProcess
        // is destroyed.
        process.kill();
        process.waitForFinished();
        return {-1, "timed out: " + program};
    }
    // After a crash exitCode means nothing, so only a normal exit passes its code on.
    Outcome outcome{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                    process.readAll().toStdString()};
    return outcome;
}

// Lists files and folders alike, as paths relative to root. Being a sorted set, two listings
// compare equal whatever order the file system returns them in. Only names are held, not contents.
std::set<fs::path> files_under(const fs::path& root) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files.insert(fs::relative(entry.path(), root));
    return files;
}

// deb_ doubles as the sign that packaging worked: it stays null until a .deb is found, and SetUp
// checks it before each test body.
class PackageTest : public ::testing::Test {
  protected:
    // One package and one unpacked tree for the whole suite.
    static void SetUpTestSuite() {
        work_ = new test::TempDir;
        // cpack runs in the build folder because it reads its configuration from there, while -B
        // sends the package to the temporary folder.
        Outcome made = run(VEXMIR_CPACK, {"-G", "DEB", "-B", QString::fromStdString(work_->path())},
                           QProcessEnvironment::systemEnvironment(), VEXMIR_BUILD_DIR);
        ASSERT_EQ(made.status, 0) << made.output;
        // The scan stays at the top level and goes by extension, which passes over whatever else
        // cpack leaves in the folder.
        for (const auto& entry : fs::directory_iterator(work_->path()))
            if (entry.path().extension() == ".deb") deb_ = new fs::path(entry.path());
        ASSERT_NE(deb_, nullptr) << made.output;
        // -x only extracts the files: nothing is installed, no maintainer script runs and no root
        // rights are needed.
        Outcome unpacked = run("dpkg-deb", {"-x", QString::fromStdString(deb_->string()),
                                            QString::fromStdString((*work_ / "root").string())});
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    }
    // Also works after a failed setup, since deleting a null pointer does nothing.
    static void TearDownTestSuite() {
        delete deb_;
        deb_ = nullptr;
        delete work_;
        work_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, where root() and field() would
    // dereference null pointers.
    void SetUp() override { ASSERT_NE(deb_, nullptr) << "the package was not built"; }

    static fs::path root() { return *work_ / "root"; }
    static std::string program() { return (root() / "usr" / "bin" / "vexmir").string(); }
    // Asked for a single field, dpkg-deb prints its bare value and a newline, which is why an
    // exact comparison needs the "\n".
    static std::string field(const char* name) {
        return run("dpkg-deb", {"-f", QString::fromStdString(deb_->string()), name}).output;
    }

    // googletest makes a new fixture object for each test, so what the tests share has to be
    // static. Pointers delay the creation until SetUpTestSuite.
    static test::TempDir* work_;
    static fs::path* deb_;
};
test::TempDir* PackageTest::work_ = nullptr;
fs::path* PackageTest::deb_ = nullptr;

}  // namespace

TEST_F(PackageTest, HoldsTheInstalledProgramAndNamesWhatItNeeds) {
    // rfind with position 0 can match only at the start, so this is a prefix test: for version
    // 1.0.5 the name must begin with "vexmir_1.0.5_", and the architecture after it is left open.
    EXPECT_EQ(deb_->filename().string().rfind("vexmir_" VEXMIR_VERSION "_", 0), 0u)
        << deb_->filename();
    const std::string app = "io.github.vexmir.vexmir";
    for (const fs::path& file :
         {fs::path("usr/bin/vexmir"), fs::path("usr/share/vexmir/assets/icon.png"),
          fs::path("usr/share/vexmir/assets/fonts/CalSans-Regular.ttf"),
          fs::path("usr/share/applications/" + app + ".desktop"),
          fs::path("usr/share/metainfo/" + app + ".metainfo.xml"),
          fs::path("usr/share/icons/hicolor/48x48/apps/" + app + ".png"),
          fs::path("usr/share/icons/hicolor/256x256/apps/" + app + ".png"),
          fs::path("usr/share/doc/vexmir/copyright"),
          fs::path("usr/share/doc/vexmir/changelog.gz")})
        EXPECT_TRUE(fs::is_regular_file(root() / file)) << file;
    // The copyright file covers the program, the font and the icons, with their licence texts.
    const std::string copyright = test::read_file(root() / "usr/share/doc/vexmir/copyright");
    // The "\n" in front ties a part to the start of a line, so the same words in the middle of a
    // sentence do not count.
    for (const char* part :
         {"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
          "\nFiles: *\n", "\nFiles: assets/fonts/*\n", "\nFiles: assets/icons/*\n",
          "\nLicense: OFL-1.1\n Copyright 2021 The Cal Sans",
          "\n SIL OPEN FONT LICENSE Version 1.1", "\n ISC License\n",
          "\n Permission to use, copy, modify, and/or distribute this software"})
        EXPECT_NE(copyright.find(part), std::string::npos) << part;
    // The newest entry comes first in a Debian changelog, so the prefix test fails if the version
    // was raised without a new entry.
    Outcome changelog = run(
        "zcat", {QString::fromStdString((root() / "usr/share/doc/vexmir/changelog.gz").string())});
    EXPECT_EQ(changelog.output.rfind("vexmir (" VEXMIR_VERSION ") unstable; urgency=medium\n", 0),
              0u)
        << changelog.output;
    // Nothing of the portable folder or the simulator.
    for (const char* absent : {"usr/config", "usr/logs", "usr/bin/adb", "usr/bin/scrcpy"})
        EXPECT_FALSE(fs::exists(root() / absent)) << absent;

    const std::string depends = field("Depends");
    // Searching for substrings lets version limits and longer names such as libqt6widgets6t64
    // match too. The platform plugins are loaded at run time, so scanning the program's linked
    // libraries would not reveal them.
    for (const char* library : {"libqt6widgets6", "libqt6network6", "libx11-6", "qt6-qpa-plugins"})
        EXPECT_NE(depends.find(library), std::string::npos) << depends;
    EXPECT_NE(field("Recommends").find("adb"), std::string::npos);
    // Compared whole, unlike the fields above: scrcpy must be the only suggestion.
    EXPECT_EQ(field("Suggests"), "scrcpy\n");
    EXPECT_NE(field("Description").find("scrcpy"), std::string::npos);
}

TEST_F(PackageTest, DesktopEntryAndMetainfoAreValid) {
    const std::string app = "io.github.vexmir.vexmir";
    Outcome desktop = run("desktop-file-validate",
                          {QString::fromStdString(
                              (root() / "usr/share/applications" / (app + ".desktop")).string())});
    EXPECT_EQ(desktop.status, 0) << desktop.output;
    // The validator can print warnings and still exit with 0, so silence is checked as well.
    EXPECT_EQ(desktop.output, "");
    Outcome metainfo = run(
        "appstreamcli", {"validate", "--no-net", "--pedantic",
                         QString::fromStdString(
                             (root() / "usr/share/metainfo" / (app + ".metainfo.xml")).string())});
    EXPECT_EQ(metainfo.status, 0) << metainfo.output;
    // Clean: not even a pedantic remark.
    EXPECT_NE(metainfo.output.find("Validation was successful.\n"), std::string::npos)
        << metainfo.output;
}

// Without either variable no window system can be reached, so these options have to be answered
// before the program needs one.
TEST_F(PackageTest, PrintingOptionsAnswerWithoutADisplay) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    Outcome version = run(program(), {"--version"}, env);
    EXPECT_EQ(version.status, 0);
    // Compared whole, with standard error merged in, so a stray warning would fail it too.
    EXPECT_EQ(version.output, "vexmir " VEXMIR_VERSION "\n");
    Outcome help = run(program(), {"--help"}, env);
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--profile", "--layout", "--version"})
        EXPECT_NE(help.output.find(option), std::string::npos) << help.output;
    Outcome refused = run(program(), {"--layout", "sideways"}, env);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.output.find("--layout takes dual, top or bottom"), std::string::npos);
}

TEST_F(PackageTest, InstalledProgramDocksAndKeepsItsFilesInTheXdgFolders) {
    test::XSession x(true, "1920x1200x24");
    test::SimulatedDevice device;
    device.use_thor("THOR0001");
    test::TempDir home;
    // Taken before the program starts, to be compared with the tree after it has ended.
    const std::set<fs::path> shipped = files_under(root());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.path().string()));
    // The two folders are tested in different ways: with no XDG_CONFIG_HOME the settings must fall
    // back to .config under HOME, while the logs must follow an explicit XDG_STATE_HOME.
    env.remove("XDG_CONFIG_HOME");
    env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
    // Put first, the simulator's folder wins over any real tools of the same names, and the rest
    // of the path stays usable.
    env.insert("PATH", QString::fromStdString(test::SimulatedDevice::bin_dir().string()) + ":" +
                           env.value("PATH"));
    // A socket that does not exist keeps the test away from the sound server of the machine it
    // runs on.
    env.insert("PULSE_SERVER", "unix:/nonexistent/vexmir-test");
    env.remove("XDG_SESSION_TYPE");

    QProcess vexmir;
    vexmir.setProcessChannelMode(QProcess::MergedChannels);
    vexmir.setProcessEnvironment(env);
    vexmir.setWorkingDirectory(QString::fromStdString(home.path().string()));
    vexmir.start(QString::fromStdString(program()), {});
    ASSERT_TRUE(vexmir.waitForStarted(5000));

    // Polled for up to 30 seconds. A missing container or screen just means another try; success
    // needs both screens inside the container and viewable in the same pass.
    bool docked = test::wait_until(
        [&] {
            test::XId container = x.client_named("Vexmir Container");
            if (!container) return false;
            for (const char* name : {"Vexmir Top Screen", "Vexmir Bottom Screen"}) {
                test::XId w = x.child_named(container, name);
                if (!w || !x.is_viewable(w)) return false;
            }
            return true;
        },
        30s);
    ::kill(static_cast<pid_t>(vexmir.processId()), SIGINT);
    const bool ended = vexmir.waitForFinished(20'000);
    // Read after the wait so that messages from the shutdown are included. The results are checked
    // only once the program has been stopped, so a failure to dock still shows its full output.
    const std::string output = vexmir.readAll().toStdString();
    if (!ended) vexmir.kill();
    EXPECT_TRUE(docked) << output;
    EXPECT_TRUE(ended);
    // Exit code 0 after SIGINT requires the program to handle the signal and shut down in order.
    EXPECT_EQ(vexmir.exitCode(), 0) << output;

    EXPECT_TRUE(fs::is_regular_file(home / ".config/vexmir/config.json"));
    bool daily_log = false;
    // One file whose name starts with "vexmir_" is enough; the rest of the name is not checked.
    for (const auto& entry : fs::directory_iterator(home / "state" / "vexmir"))
        daily_log |= entry.path().filename().string().rfind("vexmir_", 0) == 0;
    EXPECT_TRUE(daily_log);
    EXPECT_EQ(files_under(root()), shipped) << "the program wrote beside itself";
    // home was also the working directory, so folders created relative to it would show up here.
    EXPECT_FALSE(fs::exists(home / "config"));
    EXPECT_FALSE(fs::exists(home / "logs"));
}
