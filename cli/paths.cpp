/*
 * Splits and joins paths purely as text, without touching the file system, so Join(FolderOf(p),
 * FileName(p)) leads back to the same file.
 */
#include "paths.h"

std::string FileName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return "";
    }
    // Cutting at 0 would turn "/a" into "", the folder of a bare name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string &folder, const std::string &name) {
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Needs a bare name: in "a.d/f" it would find the folder's dot.
size_t ExtensionDot(const std::string &name) {
    size_t dot = name.find_last_of('.');
    return dot == 0 ? std::string::npos : dot;
}

std::string LowerExtension(const std::string &name) {
    size_t dot = ExtensionDot(name);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char &c : extension) {
        // Only ASCII letters change, whatever the locale.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}
