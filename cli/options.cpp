/*
 * Turns the argument strings into a ParsedArguments in one walk from left to right. Flags are
 * handled in ParseArguments itself, while an option with a value is looked up in kValueOptions,
 * whose function checks the text and stores it in Options. When that function returns false, the
 * table's own wording completes the error message. The first error, help or version request ends
 * the walk, so what follows it is not looked at; an option given twice keeps its last value.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Upper bound for -j: more processes than this only cost memory.
constexpr unsigned long kMaxJobs = 1024;
// Bounds for --max-memory: below a megabyte no page could be read; above a terabyte is a typo.
constexpr uint64_t kMinMemory = uint64_t(1) << 20;
constexpr uint64_t kMaxMemory = uint64_t(1) << 40;

// Names match exactly and in lower case. The options are left as they were when the text matches
// none of them.
bool ParseDirections(const std::string &text, Options &options) {
    if (text == "h" || text == "horizontal") {
        options.directions = RX_HORIZONTAL;
    } else if (text == "v" || text == "vertical") {
        options.directions = RX_VERTICAL;
    } else if (text == "both") {
        options.directions = RX_HORIZONTAL | RX_VERTICAL;
    } else if (text == "none") {
        options.directions = 0;
    } else {
        return false;
    }
    return true;
}

// A whole decimal number of at most 13 digits (a terabyte in bytes has 13); false for anything
// else.
bool ParseCount(const std::string &text, uint64_t &value) {
    // Thirteen digits stay far below the limit of 64 bits, so strtoull cannot overflow and its
    // errors need no check. Testing for digits first also keeps out the signs and leading spaces
    // that strtoull would accept. Leading zeros count towards the thirteen.
    if (text.empty() || text.size() > 13 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool ParseJobs(const std::string &text, Options &options) {
    uint64_t value = 0;
    if (!ParseCount(text, value) || value == 0 || value > kMaxJobs) {
        return false;
    }
    options.jobs = static_cast<unsigned>(value);
    return true;
}

// Bytes, or a number followed by one letter, K, M, G or T in either case (powers of 1024),
// from 1M to 1T inclusive; nothing else.
bool ParseMemory(const std::string &text, Options &options) {
    static const char kUnits[] = "kmgt";
    size_t digits = text.find_first_not_of("0123456789");
    uint64_t value = 0;
    // Without a unit `digits` is npos and the whole text is the number. A unit alone, such as "K",
    // leaves an empty number, which ParseCount refuses.
    if (!ParseCount(text.substr(0, digits), value)) {
        return false;
    }
    unsigned shift = 0;
    if (digits != std::string::npos) {
        // Exactly one character may follow the digits, so "5MB" is refused. Setting bit 0x20 turns
        // a capital letter into its small one: 'G' (0x47) becomes 'g' (0x67).
        const char *unit = text.size() == digits + 1 && text[digits] != '\0'
                               ? std::strchr(kUnits, text[digits] | 0x20)
                               : nullptr;
        if (unit == nullptr) {
            return false;
        }
        // The place in kUnits gives the power of 1024: k is at 0 and shifts by 10, g is at 2 and
        // shifts by 30.
        shift = 10 * static_cast<unsigned>(unit - kUnits + 1);
    }
    // The upper bound is shifted down, not the value up, so that a large number cannot overflow
    // before it is compared. "2T" fails since 2 is more than 2^40 >> 40 = 1; "512K" passes that
    // test but gives 2^19, below the minimum of 2^20.
    if (value > (kMaxMemory >> shift) || (value << shift) < kMinMemory) {
        return false;
    }
    options.maxMemory = value << shift;
    return true;
}

bool ParseBinarize(const std::string &text, Options &options) {
    return BinarizeFromName(text, options.binarize);
}

bool SetOutput(const std::string &text, Options &options) {
    options.output = text;
    return true;
}

bool SetLines(const std::string &text, Options &options) {
    options.lines = text;
    return true;
}

// One option that takes a value: how to store it, and what to say when it does not fit.
struct ValueOption {
    const char *name;
    bool (*apply)(const std::string &value, Options &options);
    const char *expects; // completes "NAME takes ..."; for a path, empty is refused before
};

// One named array shared by the path options: ParseArguments recognises them by this address, so a
// row that spelled out the same words as its own literal would lose the check for an empty path.
constexpr char kPath[] = "a path";

// A new option with a value needs a row here and its lines in UsageText. Two-character names also
// get the joined form (-j4) from ParseArguments without further work.
const ValueOption kValueOptions[] = {
    {"-o", SetOutput, kPath},
    {"-d", ParseDirections, "h, v, both, none, horizontal or vertical"},
    {"-j", ParseJobs, "a number from 1 to 1024"},
    {"--lines", SetLines, kPath},
    {"--binarize", ParseBinarize, "fixed, otsu or sauvola"},
    {"--max-memory", ParseMemory,
     "bytes or a number with K, M, G or T, from 1M to 1T, such as 512M or 2G"},
};

const ValueOption *FindValueOption(const std::string &name) {
    for (const ValueOption &option : kValueOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

// Starts from a fresh result, so the options read before the error are dropped.
ParsedArguments Fail(const std::string &error) {
    ParsedArguments parsed;
    parsed.command = Command::UsageError;
    parsed.error = error;
    return parsed;
}

} // namespace

const char *UsageText() {
    return "usage: rulox [options] INPUT...\n"
           "Removes ruling lines from scanned pages.\n"
           "  -o PATH              output file (a name with an extension, one input) or\n"
           "                       folder (an existing one, one ending in /, or any other\n"
           "                       name given several inputs)\n"
           "  -d DIR               lines to remove: h (or horizontal), v (or vertical),\n"
           "                       both (default) or none\n"
           "  -j N                 worker processes (default: one per core)\n"
           "  -q                   no progress bar, only errors\n"
           "  --enhanced           keep strokes that cross the lines; also remove lines at\n"
           "                       the page edges, thick rules and dashed and dotted rules\n"
           "  --binarize METHOD    how colour and grey pages become black and white: fixed\n"
           "                       (default; dark colours are ink), otsu (one threshold\n"
           "                       for the page) or sauvola (a threshold for each part)\n"
           "  --keep-depth         grey and colour pages come out grey and colour, only\n"
           "                       the removed lines painted with the paper's shade (the\n"
           "                       output name must not be .pbm)\n"
           "  --lines FILE         write the lines removed from each page to FILE, as JSON\n"
           "  --max-memory SIZE    most memory reading one page may take (default 1G;\n"
           "                       bytes, or a number with K, M, G or T; 1M to 1T)\n"
           "  -h, --help           show this text\n"
           "  --version            show the version\n"
           "Without -o, INPUT.ext is written to INPUT.clean.ext next to it (.tif when the\n"
           "extension is not one of tif, tiff, png, bmp, pbm).\n";
}

ParsedArguments ParseArguments(const std::vector<std::string> &arguments) {
    ParsedArguments parsed;
    Options &options = parsed.options;
    bool onlyInputs = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
        // An empty argument and a lone "-" count as inputs. The size is tested before the first
        // character is read.
        if (onlyInputs || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        // Long options may also be given as --name=value, and short ones as -xVALUE (-j4); a
        // short one followed by "=" stays unknown, since -o=out.png would name a file "=out.png".
        const bool isLong = arg.rfind("--", 0) == 0;
        const size_t equals = isLong ? arg.find('=') : std::string::npos;
        std::string name = arg.substr(0, equals);
        // Only the first "=" separates, so "--lines=a=b" gives the value "a=b". For "--lines="
        // this is the end of the string, where substr still works and gives an empty value.
        size_t valueAt = equals == std::string::npos ? equals : equals + 1;
        // "-j4" becomes the name "-j" with its value at 2. Something like "-qx" is no value
        // option, keeps its full name and ends as unknown.
        if (!isLong && arg.size() > 2 && arg[2] != '=' &&
            FindValueOption(arg.substr(0, 2)) != nullptr) {
            name = arg.substr(0, 2);
            valueAt = 2;
        }
        // Flags are compared with the whole argument, not with `name`, so "--enhanced=1" is
        // refused as unknown.
        if (arg == "--") {
            onlyInputs = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.command = Command::Help;
            return parsed;
        } else if (arg == "--version") {
            parsed.command = Command::Version;
            return parsed;
        } else if (arg == "-q") {
            options.quiet = true;
        } else if (arg == "--enhanced") {
            options.enhanced = true;
        } else if (arg == "--keep-depth") {
            options.keepDepth = true;
        } else if (const ValueOption *option = FindValueOption(name)) {
            std::string value;
            if (valueAt != std::string::npos) {
                value = arg.substr(valueAt);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken whatever it looks like: "-o -q" names an output "-q".
                // Moving `i` on keeps it from being read again as an option or input.
                value = arguments[++i];
            } else {
                return Fail("option " + name + " needs a value");
            }
            // Compares addresses, not text; it holds for the rows that use kPath itself.
            if (option->expects == kPath && value.empty()) {
                return Fail("option " + name + " needs a path");
            }
            if (!option->apply(value, options)) {
                return Fail(name + " takes " + option->expects + ", not '" + value + "'");
            }
        } else {
            return Fail("unknown option '" + arg + "'");
        }
    }
    // Tested after the walk, so --help and --version, which return earlier, need no input.
    if (options.inputs.empty()) {
        return Fail("no input files");
    }
    return parsed;
}
