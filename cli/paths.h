// Small helpers for file paths, shared by the output planning and the output writer.
#ifndef RULOX_CLI_PATHS_H
#define RULOX_CLI_PATHS_H

#include <string>

// The last component of a path.
std::string FileName(const std::string &path);
// The folder part of a path: "" for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string &path);
std::string Join(const std::string &folder, const std::string &name);
// Position of the extension's dot in a file name; npos for ".hidden" or no dot at all.
size_t ExtensionDot(const std::string &name);
// The extension of a file name in lower case, "" when it has none.
std::string LowerExtension(const std::string &name);

#endif // RULOX_CLI_PATHS_H
