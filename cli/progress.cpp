/*
 * Counts pages over a batch of files and turns the counts into a status text on stderr, either
 * redrawn in place or written line by line. The counting methods change a file's count and the
 * overall count together, then call Draw, which drops calls that come too soon after the last
 * drawing. Error wipes the drawn bar before it prints, and Finish forces a last drawing and ends
 * the line. File names and reasons pass through Printable, which uses Utf8Sequence to tell whole
 * characters from stray bytes.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kLineInterval = std::chrono::seconds(5);

// Falls back to 80 columns when stderr is not a terminal or reports a width of zero.
int TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// Rounds to the nearest second first: 59.6 gives "1:00", and 3725.4 gives "1:02:05".
std::string Duration(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

std::string Escape(unsigned char c) {
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", c);
    return text;
}

} // namespace

// `at` must lie inside `text`. `code` may already be overwritten when the result is 0.
size_t Utf8Sequence(const std::string &text, size_t at, uint32_t &code) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : lead < 0x80 ? 1 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) {
        return 0;
    }
    // The mask strips the length bits of the lead byte. E2 82 AC starts as 2, becomes 0x82, then
    // 0x20AC.
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Smallest character for each length, which rejects overlong forms: C0 80 decodes to 0, below
    // 0x80.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return valid ? length : 0;
}

std::string Printable(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Characters from U+00A0 on are printable; the C1 controls before them are not.
        uint32_t code = 0;
        size_t length = c >= 0x80 ? Utf8Sequence(text, i, code) : 0;
        if (c >= 0x20 && c < 0x7F) {
            out += c == '\\' ? "\\\\" : std::string(1, static_cast<char>(c));
            ++i;
        } else if (length > 0 && code >= 0xA0) {
            out.append(text, i, length);
            i += length;
        } else {
            // Only one byte is consumed, so a broken sequence yields one escape for each of its
            // bytes.
            out += Escape(c);
            ++i;
        }
    }
    return out;
}

Progress::Progress(size_t files, ProgressDisplay display, std::string program)
    : files_(files), total_(files), display_(display), program_(std::move(program)),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void Progress::PagesFound(size_t file, int pages) {
    FileCount &count = files_.at(file);
    size_t found = pages > 0 ? static_cast<size_t>(pages) : 1;
    // Replaces the file's old share of the total: with three files, one reporting 5 pages makes 3
    // - 1 + 5 = 7.
    total_ = total_ - count.pages + found;
    count.pages = found;
    Draw(false);
}

void Progress::PageCleaned(size_t file) {
    FileCount &count = files_.at(file);
    if (count.done < count.pages) {
        ++count.done;
        ++done_;
    }
    Draw(false);
}

void Progress::FileFinished(size_t file) {
    FileCount &count = files_.at(file);
    // Adds only the pages still open, so finishing a file again changes nothing.
    done_ += count.pages - count.done;
    count.done = count.pages;
    Draw(false);
}

void Progress::Error(const std::string &file, const std::string &reason) {
    Clear();
    std::fprintf(stderr, "%s: %s: %s\n", program_.c_str(), Printable(file).c_str(),
                 Printable(reason).c_str());
    if (display_ == ProgressDisplay::Bar) {
        Draw(true);
    }
}

void Progress::Tick() {
    Draw(false);
}

void Progress::Finish() {
    Draw(true);
    if (drawn_) {
        std::fputc('\n', stderr);
        drawn_ = false;
    }
}

void Progress::Clear() {
    if (drawn_) {
        std::fputs("\r\x1b[K", stderr);
    }
}

void Progress::Draw(bool force) {
    auto now = std::chrono::steady_clock::now();
    bool inPlace = display_ == ProgressDisplay::Bar;
    if (display_ == ProgressDisplay::None ||
        (!force && now - lastDraw_ < (inPlace ? kRedrawInterval : kLineInterval))) {
        return;
    }
    lastDraw_ = now;
    double elapsed = std::chrono::duration<double>(now - start_).count();
    // The rate is the average since the start, not a recent one.
    double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    char counts[96];
    std::snprintf(counts, sizeof counts, " %zu/%zu pages  %.1f pages/s  ", done_, total_, rate);
    std::string text = counts;
    text += done_ > 0 && rate > 0 ? Duration(static_cast<double>(total_ - done_) / rate) + " left"
                                  : "--:-- left";
    if (!inPlace) {
        std::fprintf(stderr, "%s:%s\n", program_.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    // Leaves room for the two brackets and one spare column. A text of 45 characters on 80 columns
    // gives a bar of 32; below 10 the bar is dropped.
    int width = std::clamp(TerminalColumns() - static_cast<int>(text.size()) - 3, 0, 40);
    std::string bar;
    if (width >= 10) {
        int filled = total_ > 0 ? static_cast<int>(width * done_ / total_) : width;
        bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    }
    // The escape at the end erases what a longer earlier text left behind.
    std::fprintf(stderr, "\r%s%s\x1b[K", bar.c_str(), text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}
