// Writing files so that they appear whole or not at all: written through a descriptor to a
// temporary file in the target folder (unnamed where the file system allows it, so that even a
// killed process leaves nothing behind) and put in place only once complete and on disk. Used
// by every program that writes the kit's files.
#ifndef RULOX_IMAGEKIT_SAFE_FILE_H
#define RULOX_IMAGEKIT_SAFE_FILE_H

#include <climits>
#include <cstddef>
#include <string>

#include "kit_error.h"

// One file being written at `path`: Create, write through Descriptor, then Commit. Every
// failure is KitCode::WriteFailed, its text ending in the system's reason.
class PendingOutput {
public:
    explicit PendingOutput(std::string path);
    // Removes the temporary file unless Commit succeeded.
    ~PendingOutput();
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;

    // Creates the empty temporary file beside the output and opens it for writing; false with
    // `error` set ("cannot create a temporary file for PATH: reason").
    bool Create(KitError &error);
    // The open temporary file, for the writers; -1 before Create.
    int Descriptor() const { return fd_; }
    // Appends all `size` bytes; false with `error` set ("cannot write PATH: reason").
    bool Write(const void *data, size_t size, KitError &error);
    // The temporary file's name while it has one; empty for an unnamed file.
    const std::string &TempPath() const { return temp_; }
    // Flushes the file to disk and gives it the output's name, replacing any file of that
    // name in one step and keeping its permissions. The folder's entry is made durable by
    // SyncFolder.
    bool Commit(KitError &error);

    // For the signal handler: the named temporary files of this process form a list.
    PendingOutput *nextNamed = nullptr;
    char namedPath[PATH_MAX];

private:
    void Name(const std::string &temp);
    void Unname();
    bool PutInPlace(KitError &error);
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
// process. Processes forked afterwards inherit both.
void RemovePendingOutputOnSignals();

// In a newly forked process: the temporary files of the process it was forked from are not
// this one's to remove.
void ForgetInheritedOutputs();

// Removes from `folder` ("" for the current one) the temporary files left by processes that
// have ended: one killed between naming a finished file and putting it in place leaves it
// whole under its temporary name. Those of running processes stay.
void SweepTemporaries(const std::string &folder);

// Makes the entries of files put in place in `folder` ("" for the current one) durable.
void SyncFolder(const std::string &folder);

// The format the kit writes under a lower-case extension, from the writers of the extension
// table, or 0. The any-map writer makes a PBM, PGM or PPM file as the page's depth asks, so it
// is chosen by those names only, never by the generic "pnm"; with `oneBitPages`, only by a name
// that holds one-bit pages ("pbm", not "pgm" or "ppm").
int WriterForExtension(const std::string &lowerExtension, bool oneBitPages);

// Writes `data` as the file at `path` through a PendingOutput, and makes its entry durable: the
// file appears whole or not at all. False with `error` set when it cannot.
bool WriteWholeFile(const std::string &path, const std::string &data, KitError &error);

#endif // RULOX_IMAGEKIT_SAFE_FILE_H
