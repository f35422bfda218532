#include "line_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "paths.h"
#include "safe_output.h"

namespace {

// `text` as a JSON string: quotes, backslashes and control characters escaped; other bytes
// are kept as they are (file names are taken to be UTF-8).
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Failure(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The whole content of a file, or false when it cannot be read.
bool ReadEntry(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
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

std::string WriteEntry(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Failure("cannot create", path);
    }
    if (!WriteAll(fd, text.data(), text.size())) {
        std::string error = Failure("cannot write", path);
        close(fd);
        return error;
    }
    return close(fd) == 0 ? "" : Failure("cannot write", path);
}

LineReport::~LineReport() {
    if (folder_.empty()) {
        return;
    }
    if (DIR *dir = opendir(folder_.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                unlink(Join(folder_, entry->d_name).c_str());
            }
        }
        closedir(dir);
    }
    rmdir(folder_.c_str());
}

std::string LineReport::Start() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = Join(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "rulox-lines-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        return Failure("cannot make a folder for the line report in", FolderOf(pattern));
    }
    folder_ = pattern;
    return "";
}

std::string LineReport::JobEntry(size_t job) const {
    return folder_.empty() ? "" : Join(folder_, std::to_string(job));
}

bool LineReport::Entry(size_t job, int page, std::string &text) const {
    return !folder_.empty() && ReadEntry(JobEntry(job) + "." + std::to_string(page), text);
}

std::string LineReport::Write(const std::string &path, size_t jobs) const {
    std::string json = "[";
    bool first = true;
    for (size_t job = 0; job < jobs; ++job) {
        std::string entry;
        for (int page = 0; Entry(job, page, entry); ++page) {
            json += first ? "\n  " : ",\n  ";
            json += entry;
            first = false;
        }
    }
    json += first ? "]\n" : "\n]\n";
    return WriteWholeFile(path, json);
}
