// What every fuzz target shares: a check that stops the run with a message when a property
// the code promises does not hold, so the fuzzer records the input as a finding.
#ifndef RULOX_TESTS_FUZZ_CHECK_H
#define RULOX_TESTS_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

#endif // RULOX_TESTS_FUZZ_CHECK_H
