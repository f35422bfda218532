// Output files that appear whole or not at all: written through a descriptor to a temporary
// file in the target folder (unnamed where the file system allows it, so that even a killed
// process leaves nothing behind) and put in place only once complete and on disk.
#ifndef RULOX_CLI_SAFE_OUTPUT_H
#define RULOX_CLI_SAFE_OUTPUT_H

#include <climits>
#include <cstddef>
#include <string>

class PendingOutput {
public:
    explicit PendingOutput(std::string path);
    // Removes the temporary file unless Commit succeeded.
    ~PendingOutput();
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;

    // Creates the empty temporary file beside the output and opens it for writing.
    bool Create(std::string &error);
    // The open temporary file, for the writers; -1 before Create.
    int Descriptor() const { return fd_; }
    // The temporary file's name while it has one; empty for an unnamed file.
    const std::string &TempPath() const { return temp_; }
    // Flushes the file to disk and gives it the output's name, replacing any file of that
    // name in one step. The folder's entry is made durable by SyncFolder.
    bool Commit(std::string &error);

    // For the signal handler: the named temporary files of this process form a list.
    PendingOutput *nextNamed = nullptr;
    char namedPath[PATH_MAX];

private:
    void Name(const std::string &temp);
    void Unname();
    bool PutInPlace(std::string &error);
    void Discard();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

// Writes all `size` bytes to `fd`, going on after interrupted and partial writes; false with
// errno set when a write fails.
bool WriteAll(int fd, const void *data, size_t size);

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the named temporary files of this process
// before it ends, and makes writes past the file size limit fail instead of ending the
// process. Forked workers inherit both.
void RemovePendingOutputOnSignals();

// In a newly forked worker: the temporary files of the process it was forked from are not
// this one's to remove.
void ForgetInheritedOutputs();

// Makes the entries of files put in place in `folder` ("" for the current one) durable.
void SyncFolder(const std::string &folder);

// Writes `data` as the file at `path` through a PendingOutput, and makes its entry durable: the
// file appears whole or not at all. Returns "" or the reason.
std::string WriteWholeFile(const std::string &path, const std::string &data);

#endif // RULOX_CLI_SAFE_OUTPUT_H
