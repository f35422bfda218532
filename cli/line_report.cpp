/*
 * Builds the report's JSON by joining strings. PageLinesJson turns one page's lines into a
 * finished object, LineReport stores such objects as plain text under job and page index, and Json
 * strings them together in that order. Nothing parses a stored entry again, so whatever is passed
 * to Add must already be valid JSON, and Write includes just the entries added before it.
 */
#include "line_report.h"

#include <cstdio>

#include "paths.h"
#include "progress.h"
#include "safe_file.h"

namespace {

// `text` as a JSON string in UTF-8: quotes, backslashes and control characters escaped, and
// every byte that is not part of a UTF-8 character written as U+FFFD (file names are bytes, and
// need not be UTF-8).
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        // Unsigned, because a byte from 0x80 up could be negative as a plain char and would then
        // pass the test for control characters below.
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t length = Utf8Sequence(text, i, code);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (length == 0) {
            out += "\\ufffd";
        } else {
            out.append(text, i, length);
        }
        // A byte that starts no character still moves the loop on by one, so three stray bytes in
        // a row give three U+FFFD.
        i += length > 0 ? length : 1;
    }
    return out + "\"";
}

} // namespace

const char *DirectionName(int direction) {
    return direction == RX_VERTICAL ? "vertical" : "horizontal";
}

std::string PageLinesJson(const std::string &file, int page, int width, int height,
                          const RxLineInfo *lines, int count) {
    std::string json = "{\"file\": " + JsonString(file) + ", \"page\": " + std::to_string(page) +
                       ", \"width\": " + std::to_string(width) +
                       ", \"height\": " + std::to_string(height) + ", \"lines\": [";
    for (int i = 0; i < count; ++i) {
        const RxLineInfo &l = lines[i];
        json += i == 0 ? "\n    " : ",\n    ";
        json += std::string("{\"direction\": \"") + DirectionName(l.direction) +
                "\", \"x1\": " + std::to_string(l.x1) + ", \"y1\": " + std::to_string(l.y1) +
                ", \"x2\": " + std::to_string(l.x2) + ", \"y2\": " + std::to_string(l.y2) +
                ", \"thickness\": " + std::to_string(l.thickness) +
                ", \"joined\": " + (l.joined ? "true" : "false") + "}";
    }
    return json + (count > 0 ? "\n  ]}" : "]}");
}

LineReport::LineReport(size_t jobs) : entries_(jobs) {}

void LineReport::Add(size_t job, int index, std::string entry) {
    if (job < entries_.size()) {
        // A second entry for the same page replaces the first.
        entries_[job][index] = std::move(entry);
    }
}

std::string LineReport::Json() const {
    std::string json = "[";
    bool first = true;
    for (const std::map<int, std::string> &pages : entries_) {
        for (const auto &page : pages) {
            json += first ? "\n  " : ",\n  ";
            json += page.second;
            first = false;
        }
    }
    // With no entry at all the report is still a valid, empty array: "[]" and a newline.
    json += first ? "]\n" : "\n]\n";
    return json;
}

std::string LineReport::Write(const std::string &path) const {
    KitError error;
    return WriteWholeFile(path, Json(), error) ? "" : error.message;
}
