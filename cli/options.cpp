#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Upper bound for -j: more processes than this only cost memory.
constexpr unsigned long kMaxJobs = 1024;

bool ParseDirections(const std::string &text, int &directions) {
    if (text == "h") {
        directions = RX_HORIZONTAL;
    } else if (text == "v") {
        directions = RX_VERTICAL;
    } else if (text == "both") {
        directions = RX_HORIZONTAL | RX_VERTICAL;
    } else if (text == "none") {
        directions = 0;
    } else {
        return false;
    }
    return true;
}

bool ParseJobs(const std::string &text, unsigned &jobs) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || value == 0 || value > kMaxJobs) {
        return false;
    }
    jobs = static_cast<unsigned>(value);
    return true;
}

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
           "  -o PATH    output file (one input) or folder (several inputs)\n"
           "  -d DIR     lines to remove: h, v, both (default) or none\n"
           "  -j N       worker processes (default: one per core)\n"
           "  -q         no progress bar, only errors\n"
           "  --enhanced keep strokes that cross the lines; remove lines at the page edges\n"
           "  --lines FILE  write the lines removed from each page to FILE, as JSON\n"
           "  --help     show this text\n"
           "  --version  show the version\n"
           "Without -o, INPUT.ext is written to INPUT.clean.ext next to it (.tif when the\n"
           "extension is not one of tif, tiff, png, bmp, pbm).\n";
}

ParsedArguments ParseArguments(const std::vector<std::string> &arguments) {
    ParsedArguments parsed;
    Options &options = parsed.options;
    bool onlyInputs = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
        if (onlyInputs || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
        } else if (arg == "--help") {
            parsed.command = Command::Help;
            return parsed;
        } else if (arg == "--version") {
            parsed.command = Command::Version;
            return parsed;
        } else if (arg == "-q") {
            options.quiet = true;
        } else if (arg == "--enhanced") {
            options.enhanced = true;
        } else if (arg == "-o" || arg == "-d" || arg == "-j" || arg == "--lines") {
            if (i + 1 >= arguments.size()) {
                return Fail("option " + arg + " needs a value");
            }
            const std::string &value = arguments[++i];
            if (arg == "-o" || arg == "--lines") {
                if (value.empty()) {
                    return Fail("option " + arg + " needs a path");
                }
                (arg == "-o" ? options.output : options.lines) = value;
            } else if (arg == "-d" && !ParseDirections(value, options.directions)) {
                return Fail("-d takes h, v, both or none, not '" + value + "'");
            } else if (arg == "-j" && !ParseJobs(value, options.jobs)) {
                return Fail("-j takes a number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                            value + "'");
            }
        } else {
            return Fail("unknown option '" + arg + "'");
        }
    }
    if (options.inputs.empty()) {
        return Fail("no input files");
    }
    return parsed;
}
