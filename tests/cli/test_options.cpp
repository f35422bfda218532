// The argument parser on its own: what each option stores, and what it refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace {

// Gives argument lists to ParseArguments and checks the command, the stored options and the error
// text that come back. Most tests walk a table in which each row holds the arguments beside the
// expected outcome, and every row is parsed afresh, so no row depends on another. Accepted lists
// must give Command::Run before their fields are compared; refused ones must give
// Command::UsageError and a text holding the row's fragment. A new option needs a row or check on
// both sides.
TEST(Options, MemoryBudgetSizes) {
    struct Case {
        std::vector<std::string> args;
        uint64_t bytes;
    };
    // The letters count in steps of 1024 and either case will do: 4096k is 4096 * 1024 = 4 << 20
    // bytes. A number without a letter is bytes. The casts come before the shifts because 1 << 40
    // does not fit a 32-bit int. The last row fixes that a repeated option takes its later value.
    const Case cases[] = {
        {{"in.png"}, uint64_t(1) << 30}, // the default
        {{"--max-memory", "512M", "in.png"}, uint64_t(512) << 20},
        {{"--max-memory", "2G", "in.png"}, uint64_t(2) << 30},
        {{"--max-memory", "2g", "in.png"}, uint64_t(2) << 30},
        {{"--max-memory", "4096k", "in.png"}, uint64_t(4) << 20},
        {{"--max-memory", "1T", "in.png"}, uint64_t(1) << 40},
        {{"--max-memory", "1099511627776", "in.png"}, uint64_t(1) << 40}, // 1T in bytes
        {{"--max-memory", "1048576K", "in.png"}, uint64_t(1) << 30},
        {{"--max-memory", "1048576", "in.png"}, uint64_t(1) << 20},
        {{"--max-memory=300M", "in.png"}, uint64_t(300) << 20},
        {{"--max-memory", "8M", "--max-memory", "16M", "in.png"}, uint64_t(16) << 20},
    };
    for (const Case &c : cases) {
        ParsedArguments parsed = ParseArguments(c.args);
        // A refused row ends the whole test here, since its options would not be worth comparing;
        // the message shows both the arguments and the parser's reason.
        ASSERT_EQ(parsed.command, Command::Run) << ::testing::PrintToString(c.args) << parsed.error;
        EXPECT_EQ(parsed.options.maxMemory, c.bytes) << ::testing::PrintToString(c.args);
        // The size must be consumed as the option's value and not turn up as a second input.
        EXPECT_EQ(parsed.options.inputs, std::vector<std::string>{"in.png"});
    }
}

TEST(Options, RefusedValuesNameTheOptionAndTheValue) {
    struct Case {
        std::vector<std::string> args;
        // A fragment to be found anywhere in the message, so a row can pin the full wording or
        // just the quoted value.
        std::string error;
    };
    // The size limits are inclusive: 1048575 and 1099511627777 fail here, while 1048576 and
    // 1099511627776 pass in the table above. 99999999999999G is about 1.07e23 bytes, more than 64
    // bits can hold, and must be refused, not wrapped.
    const Case cases[] = {
        {{"--max-memory"}, "option --max-memory needs a value"},
        {{"--max-memory", "lots", "in.png"}, "--max-memory takes"},
        {{"--max-memory", "0", "in.png"}, "'0'"},
        {{"--max-memory", "1048575", "in.png"}, "'1048575'"}, // below a megabyte
        {{"--max-memory", "2T", "in.png"}, "'2T'"},
        {{"--max-memory", "1099511627777", "in.png"}, "'1099511627777'"}, // 1T and a byte
        // Only the letter: no "B", "iB", fractions or spaces.
        {{"--max-memory", "1Gb", "in.png"}, "'1Gb'"},
        {{"--max-memory", "64MiB", "in.png"}, "'64MiB'"},
        {{"--max-memory", "1GB", "in.png"}, "'1GB'"},
        {{"--max-memory", "1.5G", "in.png"}, "'1.5G'"},
        {{"--max-memory", "1 G", "in.png"}, "'1 G'"},
        {{"--max-memory", "12X", "in.png"}, "'12X'"},
        {{"--max-memory", "5MM", "in.png"}, "'5MM'"},
        {{"--max-memory", "-5M", "in.png"}, "'-5M'"},
        {{"--max-memory", "99999999999999G", "in.png"}, "--max-memory takes"},
        {{"--max-memory=", "in.png"}, "--max-memory takes"},
        {{"-j", "1025", "in.png"}, "-j takes a number from 1 to 1024, not '1025'"},
        {{"-j", "-1", "in.png"}, "-j takes"},
        {{"-d", "diagonal", "in.png"},
         "-d takes h, v, both, none, horizontal or vertical, not 'diagonal'"},
        {{"-dH", "in.png"}, "-d takes h, v, both, none, horizontal or vertical, not 'H'"},
        {{"-j0", "in.png"}, "-j takes a number from 1 to 1024, not '0'"},
        {{"-j=4", "in.png"}, "unknown option '-j=4'"},
        {{"-x4", "in.png"}, "unknown option '-x4'"},
        {{"-qj4", "in.png"}, "unknown option '-qj4'"},
        {{"--binarize", "niblack", "in.png"},
         "--binarize takes fixed, otsu or sauvola, not 'niblack'"},
        {{"-o", "", "in.png"}, "option -o needs a path"},
        {{"-o=out.png", "in.png"}, "unknown option '-o=out.png'"},
        {{"--quiet", "in.png"}, "unknown option '--quiet'"},
        {{"-q"}, "no input files"},
    };
    for (const Case &c : cases) {
        ParsedArguments parsed = ParseArguments(c.args);
        // EXPECT lets the loop go on, so one run reports every row that goes wrong.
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
    // After "--" a leading dash no longer marks an option, so "-b.tif" is a file name. A lone "-"
    // is an input too, and the order given is kept.
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.tif", "-b.tif", "-"}));
    // The "-x" that follows does not turn a request for help into a usage error.
    EXPECT_EQ(ParseArguments({"a.tif", "--help", "-x"}).command, Command::Help);
    EXPECT_EQ(ParseArguments({"a.tif", "-h", "-x"}).command, Command::Help);
    EXPECT_EQ(ParseArguments({"--version"}).command, Command::Version);
}

TEST(Options, ShortValuesMayBeJoinedAndDirectionsHaveLongNames) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int directions;
        unsigned jobs;
    };
    // Fields a row does not set show the defaults: empty output, both directions, and 0 jobs. That
    // 0 just means no -j was given, as "-j0" itself is refused.
    const Case cases[] = {
        {{"-j1", "a.tif"}, "", RX_HORIZONTAL | RX_VERTICAL, 1},
        {{"-j16", "-dh", "a.tif"}, "", RX_HORIZONTAL, 16},
        {{"-d", "horizontal", "a.tif"}, "", RX_HORIZONTAL, 0},
        {{"-dvertical", "a.tif"}, "", RX_VERTICAL, 0},
        {{"-d", "vertical", "-j", "2", "a.tif"}, "", RX_VERTICAL, 2},
        {{"-oout.tif", "-dnone", "a.tif"}, "out.tif", 0, 0},
        {{"-o-", "a.tif"}, "-", RX_HORIZONTAL | RX_VERTICAL, 0},
    };
    for (const Case &c : cases) {
        ParsedArguments parsed = ParseArguments(c.args);
        ASSERT_EQ(parsed.command, Command::Run) << ::testing::PrintToString(c.args) << parsed.error;
        EXPECT_EQ(parsed.options.output, c.output) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.directions, c.directions) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.jobs, c.jobs) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.options.inputs, std::vector<std::string>{"a.tif"});
    }
    const std::string usage = UsageText();
    EXPECT_NE(usage.find("h (or horizontal), v (or vertical)"), std::string::npos) << usage;
}

TEST(Options, EnhancedAndLinesReport) {
    ParsedArguments parsed =
        ParseArguments({"--enhanced", "--lines", "report.json", "--binarize=sauvola", "a.tif"});
    ASSERT_EQ(parsed.command, Command::Run) << parsed.error;
    EXPECT_TRUE(parsed.options.enhanced);
    EXPECT_EQ(parsed.options.binarize, Binarize::Sauvola);
    EXPECT_EQ(parsed.options.lines, "report.json");
    const Options defaults = ParseArguments({"a.tif"}).options;
    EXPECT_FALSE(defaults.enhanced);
    EXPECT_EQ(defaults.binarize, Binarize::Fixed);
    EXPECT_EQ(defaults.lines, "");
    // An empty value and a missing one are told apart: the first "needs a path", the second "needs
    // a value".
    EXPECT_EQ(ParseArguments({"--lines", "", "a.tif"}).error, "option --lines needs a path");
    EXPECT_EQ(ParseArguments({"a.tif", "--lines"}).error, "option --lines needs a value");
}

} // namespace
