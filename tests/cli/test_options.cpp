// The argument parser on its own: what each option stores, and what it refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace {

TEST(Options, RefusedValuesNameTheOptionAndTheValue) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"-j", "1025", "in.png"}, "-j takes a number from 1 to 1024, not '1025'"},
        {{"-j", "-1", "in.png"}, "-j takes"},
        {{"-d", "diagonal", "in.png"}, "-d takes h, v, both or none, not 'diagonal'"},
        {{"-o", "", "in.png"}, "option -o needs a path"},
        {{"--quiet", "in.png"}, "unknown option '--quiet'"},
        {{"-q"}, "no input files"},
    };
    for (const Case &c : cases) {
        ParsedArguments parsed = ParseArguments(c.args);
        EXPECT_EQ(parsed.command, Command::UsageError) << ::testing::PrintToString(c.args);
        EXPECT_NE(parsed.error.find(c.error), std::string::npos)
            << ::testing::PrintToString(c.args) << ": " << parsed.error;
    }
}

TEST(Options, EveryOptionLandsInItsField) {
    ParsedArguments parsed =
        ParseArguments({"-q", "-o", "out", "-d", "v", "-j", "3", "a.tif", "--", "-b.tif", "-"});
    ASSERT_EQ(parsed.command, Command::Run) << parsed.error;
    const Options &options = parsed.options;
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.output, "out");
    EXPECT_EQ(options.directions, RX_VERTICAL);
    EXPECT_EQ(options.jobs, 3u);
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.tif", "-b.tif", "-"}));
    EXPECT_EQ(ParseArguments({"a.tif", "--help", "-x"}).command, Command::Help);
    EXPECT_EQ(ParseArguments({"--version"}).command, Command::Version);
}

TEST(Options, EnhancedAndLinesReport) {
    ParsedArguments parsed = ParseArguments({"--enhanced", "--lines", "report.json", "a.tif"});
    ASSERT_EQ(parsed.command, Command::Run) << parsed.error;
    EXPECT_TRUE(parsed.options.enhanced);
    EXPECT_EQ(parsed.options.lines, "report.json");
    const Options defaults = ParseArguments({"a.tif"}).options;
    EXPECT_FALSE(defaults.enhanced);
    EXPECT_EQ(defaults.lines, "");
    EXPECT_EQ(ParseArguments({"--lines", "", "a.tif"}).error, "option --lines needs a path");
    EXPECT_EQ(ParseArguments({"a.tif", "--lines"}).error, "option --lines needs a value");
}

} // namespace
