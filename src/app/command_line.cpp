/*
 * Turns the argument list into a CommandLine value that tells the caller what to do, what text to
 * print and which choices hold for this run. Five options are registered with the Qt parser, then
 * the checks run in a fixed order and the first that applies returns: parse error, stray argument,
 * help, version, bad layout. Nothing is printed and the program is not ended here.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QStringList>

#include "entry_point.h"

namespace vexmir {

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Mirrors both screens of a dual-screen Android handheld and docks them in one window.");
    const QCommandLineOption help_option(QStringList{"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version_option(QStringList{"v", "version"},
                                            "Show the version and exit.");
    const QCommandLineOption profile_option(
        "profile", "Use the device profile with this key (for example ayn_thor) for this run.",
        "key");
    const QCommandLineOption layout_option(
        "layout", "Show both screens (dual), only the top or only the bottom one for this run.",
        "dual|top|bottom");
    const QCommandLineOption record_option(
        "record", "Record both screens from the start until Stop Recording or the end.");
    parser.addOptions({help_option, version_option, profile_option, layout_option, record_option});

    QStringList list;
    for (const auto& argument : arguments) list << QString::fromLocal8Bit(argument.c_str());
    // The parser takes the first entry as the program name and skips it, so an empty list needs
    // one.
    if (list.isEmpty()) list << "vexmir";

    CommandLine result;
    // parse() reports failure by returning false, whereas process() would print the error and exit
    // by itself.
    if (!parser.parse(list)) {
        result.action = CommandLine::Action::Refuse;
        result.text = parser.errorText().toStdString() + "\nTry 'vexmir --help'.";
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.action = CommandLine::Action::Refuse;
        result.text = "Unexpected argument: " + parser.positionalArguments().first().toStdString() +
                      "\nTry 'vexmir --help'.";
        return result;
    }
    // Errors were checked first, so "--help extra" is refused. With both --help and --version,
    // help wins.
    if (parser.isSet(help_option)) {
        result.action = CommandLine::Action::PrintHelp;
        // Read before the application object exists, the parser cannot know the program's name.
        result.text = parser.helpText().replace("<executable_name>", "vexmir").toStdString();
        return result;
    }
    if (parser.isSet(version_option)) {
        result.action = CommandLine::Action::PrintVersion;
        result.text = std::string("vexmir ") + PROGRAM_VERSION;
        return result;
    }
    if (parser.isSet(profile_option))
        result.options.profile_key = parser.value(profile_option).toStdString();
    result.options.record = parser.isSet(record_option);
    if (parser.isSet(layout_option)) {
        // Folding to upper case accepts "Top" as well as "top" and yields the stored form, "TOP".
        const QString mode = parser.value(layout_option).toUpper();
        if (mode != "DUAL" && mode != "TOP" && mode != "BOTTOM") {
            result.action = CommandLine::Action::Refuse;
            result.text = "--layout takes dual, top or bottom, not '" +
                          parser.value(layout_option).toStdString() + "'.";
            return result;
        }
        result.options.layout_mode = mode.toStdString();
    }
    return result;
}

}  // namespace vexmir
