// Merging: reordering, joining into compounds, pruning members and dropping lone short
// segments, on hand-built line lists.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "page.h"

namespace {

struct Seg {
    char name;
    int32_t xStart, yStart, xEnd, yEnd;
    int32_t thickness = 3;
    int32_t inkPercent = 100;
    int32_t kind = RX_LINE_SOLID;

    LineFields Fields() const {
        const int32_t length = xEnd - xStart - 8;
        return {xStart, yStart, xEnd, yEnd, length, length, thickness, inkPercent, kind};
    }
};

struct MergeCase {
    const char *name;
    std::vector<Seg> in;
    // The list after merging: segment names in order, a compound as its members in braces.
    const char *expect;
    std::optional<LineFields> compound; // the first compound's fields, when checked
};

const MergeCase kCases[] = {
    // Reordering: cur.xStart >= nxt.xEnd - 8 and |cur.yStart - nxt.yEnd| < 8.
    {"rows 7 apart: exchanged", {{'A', 400, 100, 560, 100}, {'B', 100, 100, 300, 107}}, "B A", {}},
    {"rows 7 apart the other way: exchanged",
     {{'A', 400, 100, 560, 100}, {'B', 100, 100, 300, 93}},
     "B A",
     {}},
    {"rows 8 apart: kept", {{'A', 400, 100, 560, 100}, {'B', 100, 100, 300, 108}}, "A B", {}},
    {"touching: exchanged", {{'A', 300, 100, 460, 100}, {'B', 100, 100, 308, 106}}, "B A", {}},
    {"one cell short of touching: kept",
     {{'A', 292, 100, 460, 100}, {'B', 100, 100, 308, 106}},
     "A B",
     {}},
    {"three in reverse order: sorted over several sweeps",
     {{'C', 1000, 100, 1100, 100}, {'B', 500, 100, 600, 100}, {'A', 0, 100, 100, 100}},
     "A B C",
     {}},

    // Test 1 against the group's right end (A's yEnd, not its yStart).
    {"gap 0 joins",
     {{'A', 0, 90, 200, 100}, {'B', 192, 100, 400, 100}},
     "{A B}",
     LineFields{0, 90, 400, 100, 392, 392, 3, 100, 16}},
    {"gap 152 joins", {{'A', 0, 90, 200, 100}, {'B', 344, 100, 500, 100}}, "{A B}", {}},
    {"gap 160 does not join", {{'A', 0, 90, 200, 100}, {'B', 352, 100, 500, 100}}, "A B", {}},
    {"4 rows up joins", {{'A', 0, 90, 200, 100}, {'B', 192, 104, 400, 104}}, "{A B}", {}},
    {"4 rows down joins", {{'A', 0, 90, 200, 100}, {'B', 192, 96, 400, 96}}, "{A B}", {}},
    {"5 rows does not join", {{'A', 0, 90, 200, 100}, {'B', 192, 105, 400, 105}}, "A B", {}},

    // Test 2: cand.xEnd - minX + 8 in 0..159 and cand.yEnd within 4 rows of rowAtMinX.
    {"test 2: candidate ending inside the group joins",
     {{'A', 200, 100, 600, 120}, {'B', 0, 130, 344, 104}},
     "{A B}",
     LineFields{0, 130, 600, 120, 592, 728, 3, 100, 16}},
    {"test 2: reach 160 does not join",
     {{'A', 200, 100, 600, 120}, {'B', 0, 130, 352, 104}},
     "A B",
     {}},
    {"test 2: 5 rows does not join",
     {{'A', 200, 100, 600, 120}, {'B', 0, 130, 344, 105}},
     "A B",
     {}},
    // M and N form the group; C sits left of it, rows apart from N so it is not reordered.
    {"test 2: ending 8 pixels left of the group joins",
     {{'M', 200, 100, 400, 120}, {'N', 400, 120, 600, 120}, {'C', 0, 100, 192, 100}},
     "{M N C}",
     LineFields{0, 100, 600, 120, 592, 568, 3, 100, 16}},
    {"test 2: ending 16 pixels left of the group does not join",
     {{'M', 200, 100, 400, 120}, {'N', 400, 120, 600, 120}, {'C', 0, 100, 184, 100}},
     "{M N} C",
     {}},
    {"equal xStart joins by test 2, first record keeps the left end",
     {{'A', 100, 100, 400, 100}, {'B', 100, 102, 200, 103, 3, 90}},
     "{A B}",
     LineFields{100, 100, 400, 100, 292, 384, 3, 95, 16}},
    {"equal xStart reaching too far right does not join",
     {{'A', 100, 100, 400, 100}, {'B', 100, 102, 264, 103}},
     "A B",
     {}},

    // R reaches Q's end but not P's row, so it joins only as the group grows.
    {"chain of three",
     {{'P', 0, 100, 200, 100}, {'Q', 240, 102, 400, 103}, {'R', 440, 106, 600, 106}},
     "{P Q R}",
     LineFields{0, 100, 600, 106, 592, 496, 3, 100, 16}},
    // Q fails against P; R would reach P but joins Q instead.
    {"broken chain",
     {{'P', 0, 100, 200, 100}, {'Q', 208, 105, 300, 105}, {'R', 320, 101, 500, 101}},
     "P {Q R}",
     {}},
    {"weighted thickness 1144 / 272 -> 4",
     {{'A', 0, 100, 208, 101, 5, 90}, {'B', 256, 103, 336, 104, 2, 70, RX_LINE_BROKEN}},
     "{A B}",
     LineFields{0, 100, 336, 104, 328, 272, 4, 80, 16}},

    // Pruning: M (length 400, thickness 3) keeps the compound at thickness 3.
    {"member thicker by 1 stays",
     {{'M', 0, 100, 408, 100}, {'S', 408, 100, 448, 100, 4}},
     "{M S}",
     {}},
    {"member thicker by 2, length 40, stays",
     {{'M', 0, 100, 408, 100}, {'S', 408, 100, 456, 100, 5}},
     "{M S}",
     {}},
    {"member thicker by 2, length 32, goes; compound not recomputed",
     {{'M', 0, 100, 408, 100}, {'S', 408, 100, 448, 100, 5, 60}},
     "{M}",
     LineFields{0, 100, 448, 100, 440, 432, 3, 80, 16}},
    {"first member pruned",
     {{'S', 0, 100, 40, 100, 5, 60}, {'M', 40, 100, 448, 100}},
     "{M}",
     LineFields{0, 100, 448, 100, 440, 432, 3, 80, 16}},

    {"short segment inside a compound stays",
     {{'A', 0, 100, 200, 100}, {'S', 200, 100, 248, 100, 3, 100, RX_LINE_SHORT}},
     "{A S}",
     {}},
    {"lone short segments go, first and last",
     {{'S', 0, 50, 48, 50, 3, 100, RX_LINE_SHORT},
      {'A', 0, 100, 200, 100},
      {'T', 0, 150, 48, 150, 3, 100, RX_LINE_SHORT}},
     "A",
     {}},
    {"empty list", {}, "", {}},
    {"single record", {{'A', 0, 100, 200, 100}}, "A", {}},
    {"single short record", {{'S', 0, 100, 48, 100, 3, 100, RX_LINE_SHORT}}, "", {}},
};

// The list as names; checks on the way that every segment kept all its fields.
std::string Describe(const RxLine *head, const std::map<const RxLine *, const Seg *> &segs) {
    auto name = [&segs](const RxLine *line) {
        const auto it = segs.find(line);
        if (it == segs.end())
            return std::string("?");
        EXPECT_EQ(FieldsOf(line), it->second->Fields()) << it->second->name;
        EXPECT_EQ(line->members, nullptr) << it->second->name;
        return std::string(1, it->second->name);
    };
    std::string out;
    for (const RxLine *line : ListOf(head)) {
        if (!out.empty())
            out += ' ';
        if (line->kind != RX_LINE_COMPOUND) {
            out += name(line);
            continue;
        }
        out += '{';
        for (const RxLine *member : ListOf(line->members))
            out += (out.back() == '{' ? "" : " ") + name(member);
        out += '}';
    }
    return out;
}

TEST(Merge, Table) {
    for (const MergeCase &c : kCases) {
        SCOPED_TRACE(c.name);
        RxReleasePassState(&testState);
        std::map<const RxLine *, const Seg *> segs;
        RxLine *head = nullptr;
        for (auto it = c.in.rbegin(); it != c.in.rend(); ++it) {
            RxLine *line = RxNew<RxLine>();
            ASSERT_NE(line, nullptr);
            const LineFields f = it->Fields();
            *line = {f.xStart,    f.yStart,     f.xEnd, f.yEnd,  f.length, f.lengthSum,
                     f.thickness, f.inkPercent, f.kind, nullptr, head};
            segs[line] = &*it;
            head = line;
        }
        testState.lines = head;

        RxMergeSegments(&testState);
        EXPECT_EQ(Describe(testState.lines, segs), c.expect);
        if (c.compound) {
            const RxLine *compound = testState.lines;
            while (compound != nullptr && compound->kind != RX_LINE_COMPOUND)
                compound = compound->next;
            ASSERT_NE(compound, nullptr);
            EXPECT_EQ(FieldsOf(compound), *c.compound);
        }
    }
    RxReleasePassState(&testState);
}

} // namespace
