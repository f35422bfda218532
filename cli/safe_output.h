// Output files that appear whole or not at all: written under a temporary name in the target
// folder and renamed into place only once complete and on disk.
#ifndef RULOX_CLI_SAFE_OUTPUT_H
#define RULOX_CLI_SAFE_OUTPUT_H

#include <string>

class PendingOutput {
public:
    explicit PendingOutput(std::string path);
    // Removes the temporary file unless Commit succeeded.
    ~PendingOutput();
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;

    // Creates an empty temporary file with a unique name beside the output.
    bool Create(std::string &error);
    const std::string &TempPath() const { return temp_; }
    // Flushes the temporary file to disk and renames it to the output's name.
    bool Commit(std::string &error);

private:
    void Discard();

    std::string path_;
    std::string temp_;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file being written by this
// process before the process ends, and makes writes past the file size limit fail instead of
// ending the process. Forked workers inherit both.
void RemovePendingOutputOnSignals();

#endif // RULOX_CLI_SAFE_OUTPUT_H
