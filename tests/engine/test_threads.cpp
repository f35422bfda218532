// Runs on several threads at once: each thread with its own context gets, page for page, what
// one thread alone gets, lines and all.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "options.h"

namespace {

struct ThreadCase {
    Page page;
    DibOptions dib;
    int directions;
    int flags; // -1: a plain RX_Run
};

// A run through one context; the context is reused, as a batch reuses it.
OptionsRun RunOn(RxContext *ctx, const ThreadCase &c) {
    return RunOn(ctx, c.page, c.directions, c.flags, c.dib);
}

bool SameRun(const OptionsRun &a, const OptionsRun &b) {
    auto same = [](const RxLineInfo &x, const RxLineInfo &y) {
        return std::memcmp(&x, &y, sizeof x) == 0;
    };
    return a.code == b.code && ByteDiff(a.page, b.page).empty() &&
           std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(), same);
}

// Pages of many sizes, both row orders and both palettes, every direction, plain runs and runs
// with and without options.
std::vector<ThreadCase> Cases() {
    std::mt19937 random(20261217);
    std::vector<ThreadCase> cases;
    const int flagChoices[] = {-1, 0, RX_REPAIR_CROSSINGS, RX_REPAIR_CROSSINGS | RX_EDGE_RULES};
    for (int n = 0; n < 16; ++n) {
        const int32_t width = n == 0 ? 1200 : 1 + int32_t(random() % 700);
        const int32_t height = n == 0 ? 900 : 1 + int32_t(random() % 450);
        ThreadCase c{RuledPage(random, width, height), {}, 1 + n % 3, flagChoices[n % 4]};
        c.dib.topDown = n % 2 == 1;
        c.dib.inkFirst = n % 5 == 2;
        cases.push_back(c);
    }
    return cases;
}

TEST(Threads, RunsOnOwnContextsMatchOneThread) {
    const std::vector<ThreadCase> cases = Cases();
    std::vector<OptionsRun> expected;
    RxContext *alone = RX_Init();
    for (const ThreadCase &c : cases)
        expected.push_back(RunOn(alone, c));
    RX_Done(alone);
    int succeeded = 0;
    for (const OptionsRun &run : expected)
        succeeded += run.code == RX_OK && !run.page.bits.empty();
    ASSERT_GT(succeeded, 12);

    constexpr int kThreads = 4, kRounds = 6;
    std::vector<std::vector<std::string>> mismatches(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &cases, &expected, &mismatches] {
            RxContext *ctx = RX_Init();
            // Each thread goes through the cases in an order of its own.
            std::vector<size_t> order(cases.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(t)));
            for (int round = 0; round < kRounds; ++round)
                for (size_t i : order)
                    if (!SameRun(RunOn(ctx, cases[i]), expected[i]))
                        mismatches[size_t(t)].push_back("case " + std::to_string(i) + " round " +
                                                        std::to_string(round));
            RX_Done(ctx);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(mismatches[size_t(t)].empty())
            << "thread " << t << ": " << mismatches[size_t(t)].size() << " runs differ, first "
            << mismatches[size_t(t)].front();
}

} // namespace
