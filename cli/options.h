// Command-line arguments of the rulox command.
#ifndef RULOX_CLI_OPTIONS_H
#define RULOX_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "imagekit.h"
#include "rulox.h"

struct Options {
    std::vector<std::string> inputs;
    std::string output;                  // -o; empty when not given
    int directions = 3;                  // engine direction bits: 1 horizontal, 2 vertical
    unsigned jobs = 0;                   // -j; 0 means one worker per core
    bool quiet = false;                  // -q
    bool enhanced = false;               // --enhanced: crossing repair and edge rules
    Binarize binarize = Binarize::Fixed; // --binarize: how colour and grey pages become one bit
    bool keepDepth = false; // --keep-depth: grey and colour pages come out grey and colour
    std::string lines;      // --lines: the JSON report of the removed lines; empty when not given
    // --max-memory: the most one page's decode may allocate, in bytes.
    uint64_t maxMemory = uint64_t(1) << 30;
};

enum class Command { Run, Help, Version, UsageError };

struct ParsedArguments {
    Command command = Command::Run;
    Options options;
    std::string error; // for Command::UsageError
};

// Reads the arguments that follow the program's name. Pure: it touches no file and prints
// nothing, so it may be called on any list of strings.
ParsedArguments ParseArguments(const std::vector<std::string> &arguments);

// The short usage text, ending in a newline.
const char *UsageText();

#endif // RULOX_CLI_OPTIONS_H
