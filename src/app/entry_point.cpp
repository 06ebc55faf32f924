/*
 * Carries a start of the program from its command line to its exit status.
 * main_with_signal_handling answers help, version and refused arguments at once; otherwise it
 * prepares the terminal and hands over to run_main, turning a std::exception from there into
 * status 1. run_main settles the folders first, because the log and the settings files live in
 * them, then checks the installation and whether another instance is running. Only the first
 * instance goes on to build the dock manager, the Qt application and the Launcher, in that order;
 * a later one reports itself and ends.
 */
#include "entry_point.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app_folders.h"
#include "command_line.h"
#include "dock_manager.h"
#include "launcher.h"
#include "logging.h"
#include "platform_compat.h"
#include "single_instance.h"
#include "system_platform.h"
#include "theme.h"

namespace vexmir {

namespace {

auto log() { return logging::get("main"); }

void print_line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    // Flushed per line, since stdout is fully buffered when it goes to a pipe or file.
    std::fflush(stdout);
}

// Brings the control panel of this instance to the front, also from a minimised state.
void raise_panel(const QPointer<QWidget>& window) {
    if (!window) return;
    // Clears only the minimised bit, so a maximised panel comes back maximised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

// A later start: tells the user, asks the running instance for its panel and touches nothing
// else of it.
int report_already_running(int argc, char** argv, const SingleInstance& instance) {
    std::unique_ptr<QCoreApplication> app;
    // A QApplication aborts the process when it cannot reach a display, so without one the core
    // application stands in and the message goes only to the log and stdout.
    if (display_available())
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    std::string text = "Vexmir is already running on this display.";
    if (instance.ask_first_to_raise()) text += " Its control panel has been brought to the front.";
    log()->info(text);
    print_line("[INFO] " + text);
    if (display_available() && !shutdown_requested) {
        apply_dark_theme();
        QMessageBox box(QMessageBox::Information, "Vexmir Already Running",
                        QString::fromStdString(text), QMessageBox::Ok);
        // Ctrl+C or a SIGTERM ends this start as it ends the program.
        watch_interrupts([&box] {
            // Queued, so the box is closed from its own event loop and not from inside the
            // interrupt callback.
            QMetaObject::invokeMethod(
                &box, [&box] { box.reject(); }, Qt::QueuedConnection);
        });
        box.exec();
        // The callback holds a reference to box, so it is taken out before box goes out of scope.
        watch_interrupts({});
    }
    return 0;
}

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty variables look the same to the caller; a std::string must not be built from
    // null.
    return value ? value : "";
}

FolderInputs this_process_folder_inputs() {
    namespace fs = std::filesystem;
    FolderInputs inputs;
    inputs.executable_folder = executable_folder();
    // Throws if the working folder has been deleted, which ends the start with status 1.
    inputs.working_folder = fs::current_path();
    inputs.home = environment_value("HOME");
    inputs.xdg_config_home = environment_value("XDG_CONFIG_HOME");
    inputs.xdg_state_home = environment_value("XDG_STATE_HOME");
    inputs.pictures =
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    const fs::path logs = inputs.executable_folder / "logs";
    // An existing logs folder is tested itself, as its permissions can differ from its parent's;
    // without one, the parent is tested.
    const fs::path probe = fs::is_directory(logs) ? logs : inputs.executable_folder;
    inputs.executable_folder_writable = ::access(probe.c_str(), W_OK) == 0;
    return inputs;
}

int run_main(int argc, char** argv, DockKind dock_kind, const LaunchOptions& options) {
    print_line(std::string("Starting ") + PROGRAM_NAME + " v" + PROGRAM_VERSION);
    print_line("Checking system requirements...");
    const AppFolders folders = choose_app_folders(this_process_folder_inputs());
    // Must precede the Launcher, whose settings paths come from app_folders().
    set_app_folders(folders);
    logging::setup(folders.logs);
    log()->info("Starting {} v{}", PROGRAM_NAME, PROGRAM_VERSION);
    log_system_information();
    check_windows_version();

    if (folders.mode == InstallMode::Portable) {
        std::vector<std::string> missing = missing_folders(executable_folder());
        if (!missing.empty()) {
            std::string message = missing_folders_message(missing);
            log()->critical(message);
            print_line(message);
            show_fatal_error("Vexmir Startup Error", message);
            return 1;
        }
    } else {
        log()->info("Installed mode: settings in {}, logs in {}", folders.config.string(),
                    folders.logs.string());
        // An existing folder is no error here; one that cannot be created throws and ends the
        // start.
        std::filesystem::create_directories(folders.config);
    }
    set_dpi_awareness();

    // Before anything that could touch a running instance's device, mirrors or audio route.
    SingleInstance instance(instance_key());
    if (!instance.is_first()) return report_already_running(argc, argv, instance);

    // The window system first: an unreachable one is said before Qt would abort on it.
    std::unique_ptr<DockManager> dock = make_dock_manager(dock_kind);
    // The class of every window: "vexmir" / "Vexmir", as the menu entry's StartupWMClass.
    QApplication::setApplicationName("Vexmir");
    // Declared before the Launcher, so it is destroyed after the Launcher and its widgets.
    QApplication app(argc, argv);
    log()->info("Initializing launcher");
    Launcher launcher(dock_kind, std::move(dock), options);
    instance.serve([&launcher] {
        // There is no panel before launch() builds it or after the run drops it; a request then
        // does nothing.
        if (ControlPanel* panel = launcher.panel()) raise_panel(panel->window());
    });
    launcher.launch();
    return 0;
}

}  // namespace

std::vector<std::string> missing_folders(const std::filesystem::path& base_folder) {
    std::vector<std::string> missing;
    // A plain file of the same name counts as missing. With only config/ present the result is
    // bin, logs.
    for (const auto& name : REQUIRED_FOLDERS)
        if (!std::filesystem::is_directory(base_folder / name)) missing.push_back(name);
    return missing;
}

std::string missing_folders_message(const std::vector<std::string>& missing) {
    std::string joined;
    // The separator goes before each name but the first: {"bin", "logs"} gives "bin, logs".
    for (const auto& name : missing) joined += (joined.empty() ? "" : ", ") + name;
    return "Vexmir failed to start.\n\nMissing required folders:\n" + joined +
           "\n\nVexmir must be installed with:\nbin/, config/, logs/\n\nPlease reinstall or "
           "extract the full build.";
}

int main_with_signal_handling(int argc, char** argv) {
    const CommandLine command_line = read_command_line(std::vector<std::string>(argv, argv + argc));
    switch (command_line.action) {
        case CommandLine::Action::PrintHelp:
        case CommandLine::Action::PrintVersion:
            print_line(command_line.text);
            return 0;
        case CommandLine::Action::Refuse:
            std::fprintf(stderr, "%s\n", command_line.text.c_str());
            // Status 2 marks a refused command line, apart from 1 for a failed start.
            return 2;
        case CommandLine::Action::Run:
            break;
    }
    DockKind dock_kind = choose_dock_kind();
    // Comes before run_main, since Qt picks its window system when the QApplication is built.
    prefer_x11_under_xwayland();
    install_interrupt_handler();
    make_stdin_nonblocking();
    int status = 1;
    try {
        status = run_main(argc, argv, dock_kind, command_line.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    // Reached after a normal return and after a caught exception alike; the non-blocking mode can
    // otherwise outlast the process in the shell that shares the terminal.
    restore_stdin();
    print_line("[INFO] Vexmir shutdown complete");
    return status;
}

}  // namespace vexmir
