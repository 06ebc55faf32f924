// The command line: what each option asks for, and what is refused before anything starts.

#include <gtest/gtest.h>

#include "command_line.h"

using namespace vexmir;
using Action = CommandLine::Action;

TEST(CommandLineTest, ReadsEachOption) {
    // The two ways of giving a value are mixed: --profile=odin2 in one argument, --layout Top in
    // two. The layout comes back in upper case as "TOP", while the profile key keeps its spelling.
    CommandLine line = read_command_line({"vexmir", "--profile=odin2", "--layout", "Top"});
    ASSERT_EQ(line.action, Action::Run);
    EXPECT_EQ(line.options.profile_key, "odin2");
    EXPECT_EQ(line.options.layout_mode, "TOP");
    EXPECT_FALSE(line.options.record);
    EXPECT_TRUE(read_command_line({"vexmir", "--record"}).options.record);

    CommandLine plain = read_command_line({"vexmir"});
    EXPECT_EQ(plain.action, Action::Run);
    // Each value is tested for presence, so an option that was not given stays unset instead of
    // receiving a default at this stage.
    EXPECT_FALSE(plain.options.profile_key || plain.options.layout_mode || plain.options.record);
}

TEST(CommandLineTest, AnswersOrRefusesWithoutRunning) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string text_part;
    };
    // An unknown option is quoted without its dashes, a missing value with them: 'frobnicate'
    // against '--profile'.
    const Case cases[] = {
        {{"vexmir", "--version"}, Action::PrintVersion, "vexmir 1.0.5"},
        {{"vexmir", "-v"}, Action::PrintVersion, "vexmir 1.0.5"},
        {{"vexmir", "--help"}, Action::PrintHelp, "--layout <dual|top|bottom>"},
        {{"vexmir", "--layout", "left"}, Action::Refuse, "--layout takes dual, top or bottom"},
        {{"vexmir", "--profile"}, Action::Refuse, "Missing value after '--profile'"},
        {{"vexmir", "--frobnicate"}, Action::Refuse, "Unknown option 'frobnicate'"},
        {{"vexmir", "stray"}, Action::Refuse, "Unexpected argument: stray"},
    };
    for (const auto& c : cases) {
        // The last argument names the failing row, so a row needs at least one argument.
        SCOPED_TRACE(c.arguments.back());
        CommandLine line = read_command_line(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_NE(line.text.find(c.text_part), std::string::npos) << line.text;
    }
}
