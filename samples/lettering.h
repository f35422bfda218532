// Lettering for drawn test pages: a 5x7 block font and a handwriting of joined letter shapes,
// drawn through a callback so that any kind of page can take them.
#ifndef RULOX_SAMPLES_LETTERING_H
#define RULOX_SAMPLES_LETTERING_H

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace lettering {

// A 5x7 block font, rows from the top, '#' is ink.
struct Glyph {
    char letter;
    const char *rows;
};
constexpr Glyph kFont[] = {
    {'A', ".###.#...##...#######...##...##...#"}, {'B', "####.#...##...#####.#...##...#####."},
    {'C', ".###.#...##....#....#....#...#.###."}, {'D', "####.#...##...##...##...##...#####."},
    {'E', "######....#....####.#....#....#####"}, {'F', "######....#....####.#....#....#...."},
    {'G', ".###.#...##....#.####...##...#.####"}, {'H', "#...##...##...#######...##...##...#"},
    {'I', ".###...#....#....#....#....#...###."}, {'J', "..###...#....#....#....#.#..#..##.."},
    {'K', "#...##..#.#.#..##...#.#..#..#.#...#"}, {'L', "#....#....#....#....#....#....#####"},
    {'M', "#...###.###.#.##.#.##...##...##...#"}, {'N', "#...##...###..##.#.##..###...##...#"},
    {'O', ".###.#...##...##...##...##...#.###."}, {'P', "####.#...##...#####.#....#....#...."},
    {'Q', ".###.#...##...##...##.#.##..#..##.#"}, {'R', "####.#...##...#####.#.#..#..#.#...#"},
    {'S', ".#####....#.....###.....#....#####."}, {'T', "#####..#....#....#....#....#....#.."},
    {'U', "#...##...##...##...##...##...#.###."}, {'V', "#...##...##...##...##...#.#.#...#.."},
    {'W', "#...##...##...##.#.##.#.##.#.#.#.#."}, {'X', "#...##...#.#.#...#...#.#.#...##...#"},
    {'Y', "#...##...#.#.#...#....#....#....#.."}, {'Z', "#####....#...#...#...#...#....#####"},
    {'0', ".###.#...##..###.#.###..##...#.###."}, {'1', "..#...##....#....#....#....#...###."},
    {'2', ".###.#...#....#...#...#...#...#####"}, {'3', "####.....#....#.###.....#....#####."},
    {'4', "...#...##..#.#.#..#.#####...#....#."}, {'5', "######....####.....#....##...#.###."},
    {'6', "..##..#...#....####.#...##...#.###."}, {'7', "#####....#...#...#...#....#....#..."},
    {'8', ".###.#...##...#.###.#...##...#.###."}, {'9', ".###.#...##...#.####....#...#..##.."},
    {':', ".......#....#.........#....#......."}, {'.', "..........................##...##.."},
    {'-', "................###................"}, {'/', "....#....#...#...#...#...#....#...."},
    {'$', "..#...#####.#...###...#.#####...#.."}, {'#', ".#.#..#.#.#####.#.#.#####.#.#..#.#."},
};

// Handwriting: joined letter shapes from a few templates, as points in units of the x-height
// (y up from the baseline), traced by a Catmull-Rom spline.
struct Point {
    double x;
    double y;
};
const std::vector<std::vector<Point>> kLetters = {
    {{0, .3}, {.5, .6}, {.7, .9}, {.4, 1}, {.2, .6}, {.4, .05}, {1, .2}},          // e
    {{0, .3}, {.5, 1.4}, {.6, 2}, {.35, 1.9}, {.3, 1}, {.4, 0}, {1, .2}},          // l
    {{0, .2}, {.15, 1}, {.2, 0}, {.35, .8}, {.6, 1}, {.75, .5}, {.8, 0}, {1, .2}}, // n
    {{0, .5},
     {.35, 1},
     {.1, .7},
     {.3, .2},
     {.6, .8},
     {.6, 0},
     {.55, -.9},
     {.3, -1.1},
     {.25, -.6},
     {.6, 0},
     {1, .3}},                                                                               // g
    {{0, .3}, {.55, 1}, {.2, .9}, {.1, .3}, {.4, 0}, {.6, .6}, {.62, 1}, {.65, 0}, {1, .2}}, // a
};

} // namespace lettering

// Text in the block font from (x, y) with y growing downwards: calls cell(cx, cy) with the
// top-left corner of every font pixel, each a scale x scale square. Returns the end x; letters
// the font lacks leave a space.
template <typename Cell>
int BlockText(int x, int y, const std::string &text, int scale, Cell cell) {
    using lettering::kFont;
    for (char c : text) {
        const lettering::Glyph *glyph =
            std::find_if(std::begin(kFont), std::end(kFont),
                         [c](const lettering::Glyph &g) { return g.letter == c; });
        if (glyph != std::end(kFont)) {
            const std::string rows = glyph->rows;
            for (size_t i = 0; i < rows.size(); ++i) {
                if (rows[i] == '#') {
                    cell(x + static_cast<int>(i % 5) * scale, y + static_cast<int>(i / 5) * scale);
                }
            }
        }
        x += 6 * scale;
    }
    return x;
}

// Writes `letters` letters from the templates with the baseline at y (growing downwards),
// starting at x; `seed` picks the letters and the x-height is `size` pixels. Calls dot(cx, cy)
// at each point of the pen's path, where the caller puts its round pen.
template <typename Dot>
void Handwriting(double x, double y, int letters, unsigned seed, double size, Dot dot) {
    using lettering::Point;
    std::vector<Point> points;
    for (int i = 0; i < letters; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::vector<Point> &letter =
            lettering::kLetters[(seed >> 16) % lettering::kLetters.size()];
        for (const Point &p : letter) {
            // A slight forward slant, as a hand gives.
            points.push_back({x + (i + p.x + 0.25 * p.y) * size * 0.9, y - p.y * size});
        }
    }
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Point &p0 = points[i == 0 ? 0 : i - 1];
        const Point &p1 = points[i];
        const Point &p2 = points[i + 1];
        const Point &p3 = points[std::min(i + 2, points.size() - 1)];
        for (int s = 0; s < 24; ++s) {
            double t = s / 24.0;
            double t2 = t * t;
            double t3 = t2 * t;
            auto blend = [&](double a, double b, double c, double d) {
                return 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t2 +
                              (3 * b - a - 3 * c + d) * t3);
            };
            dot(blend(p0.x, p1.x, p2.x, p3.x), blend(p0.y, p1.y, p2.y, p3.y));
        }
    }
}

#endif // RULOX_SAMPLES_LETTERING_H
