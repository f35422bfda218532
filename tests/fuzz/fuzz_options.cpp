// Fuzzes the rulox command's argument parsing: the input is the argument list, arguments
// separated by NUL bytes. Whatever the list, the parser gives one of its outcomes, a usage
// error always with a text and a run always with inputs
// and direction bits the engine knows.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> arguments;
    if (size != 0) {
        const std::string all(reinterpret_cast<const char *>(data), size);
        size_t start = 0;
        for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(all.substr(start, end - start));
        arguments.push_back(all.substr(start));
    }
    const ParsedArguments parsed = ParseArguments(arguments);
    switch (parsed.command) {
    case Command::UsageError:
        FUZZ_CHECK(!parsed.error.empty());
        break;
    case Command::Run:
        FUZZ_CHECK(parsed.error.empty());
        FUZZ_CHECK(!parsed.options.inputs.empty());
        FUZZ_CHECK(parsed.options.directions >= 0 && parsed.options.directions <= 3);
        break;
    case Command::Help:
    case Command::Version:
        FUZZ_CHECK(parsed.error.empty());
        break;
    }
    return 0;
}
