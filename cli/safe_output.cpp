#include "safe_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "paths.h"

namespace {

// The temporary file this process is writing, for the signal handler; one at a time.
char gPendingPath[PATH_MAX];
volatile sig_atomic_t gHasPending = 0;

void SetPending(const std::string &path) {
    gHasPending = 0;
    if (path.size() < sizeof gPendingPath) {
        std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
        gHasPending = 1;
    }
}

void OnTerminatingSignal(int signo) {
    if (gHasPending) {
        unlink(gPendingPath);
    }
    signal(signo, SIG_DFL);
    raise(signo);
}

// Files get the permissions an ordinary create would give them, not mkstemp's 0600.
mode_t CreateMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

std::string Failure(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

PendingOutput::PendingOutput(std::string path) : path_(std::move(path)) {}

PendingOutput::~PendingOutput() {
    Discard();
}

void PendingOutput::Discard() {
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        gHasPending = 0;
    }
}

bool PendingOutput::Create(std::string &error) {
    Discard();
    // Short and fixed, so that any output name the file system takes also has room for it.
    std::string pattern = Join(FolderOf(path_), ".rulox-XXXXXX");
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = Failure("cannot create a temporary file for", path_);
        return false;
    }
    temp_ = pattern;
    SetPending(temp_);
    bool ok = fchmod(fd, CreateMode()) == 0;
    if (!ok) {
        error = Failure("cannot set the permissions of", temp_);
    }
    close(fd);
    if (!ok) {
        Discard();
    }
    return ok;
}

bool PendingOutput::Commit(std::string &error) {
    int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        error = Failure("cannot flush", temp_);
        if (fd >= 0) {
            close(fd);
        }
        Discard();
        return false;
    }
    close(fd);
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        error = Failure("cannot rename the temporary file to", path_);
        Discard();
        return false;
    }
    temp_.clear();
    gHasPending = 0;
    // Make the new name itself durable; the file's data already is, so a failure here
    // loses nothing that the rename did not already guarantee.
    std::string folder = FolderOf(path_);
    int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

void RemovePendingOutputOnSignals() {
    CreateMode(); // read the umask once, before any worker exists
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signo, &action, nullptr);
    }
    // A file grown past the size limit fails its write with EFBIG and takes the ordinary
    // error path, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
}
