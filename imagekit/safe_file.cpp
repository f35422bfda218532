#include "safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "imagekit.h"

namespace {

// The named temporary files of this process, for the signal handler. Changed only with
// every signal blocked, so the handler never sees a list half linked.
PendingOutput *volatile gNamed = nullptr;
// Threads of one process (the Python package's callers) write outputs at once: the list and
// the temporary names are changed under this lock too.
std::mutex gNamedLock;

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

void OnTerminatingSignal(int signo) {
    for (PendingOutput *p = gNamed; p != nullptr; p = p->nextNamed) {
        unlink(p->namedPath);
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

// The folder of the file at `path`, "." for a bare name.
std::string FolderOfFile(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The failure to do `what` to the file at `path`, with the system's reason.
KitError Failure(const std::string &what, const std::string &path) {
    return {KitCode::WriteFailed, what + " " + path + ": " + std::strerror(errno)};
}

// Temporary files are named ".rulox-PID-XXXXXX": PID is the process that made it, and XXXXXX
// six letters or digits. Short and fixed in form, so that any output name the file system
// takes also leaves room for it, and recognised by the sweep of a later run.
constexpr char kTemporaryPrefix[] = ".rulox-";
constexpr size_t kTemporaryLetters = 6;

// The start of this process's temporary names in `folder`, up to the letters.
std::string TemporaryStem(const std::string &folder) {
    return folder + "/" + kTemporaryPrefix + std::to_string(getpid()) + "-";
}

// A new name for a temporary file in `folder`.
std::string TemporaryName(const std::string &folder) {
    static std::minstd_rand random(static_cast<unsigned>(getpid()) ^
                                   static_cast<unsigned>(time(nullptr)));
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::lock_guard<std::mutex> lock(gNamedLock);
    std::string name = TemporaryStem(folder);
    for (size_t i = 0; i < kTemporaryLetters; ++i) {
        name += kLetters[random() % (sizeof kLetters - 1)];
    }
    return name;
}

// The process that made the temporary file `name`, or 0 when the name is not a temporary
// file's.
pid_t TemporaryOwner(const char *name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) {
        return 0;
    }
    const char *digits = name + prefix;
    size_t count = std::strspn(digits, "0123456789");
    const char *letters = digits + count + 1;
    if (count == 0 || count > 9 || digits[count] != '-' ||
        std::strlen(letters) != kTemporaryLetters ||
        std::strspn(letters, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
            kTemporaryLetters) {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(digits, nullptr, 10));
}

} // namespace

PendingOutput::PendingOutput(std::string path) : path_(std::move(path)) {}

PendingOutput::~PendingOutput() {
    Discard();
}

void PendingOutput::Name(const std::string &temp) {
    temp_ = temp;
    if (temp.size() < sizeof namedPath) {
        std::memcpy(namedPath, temp.c_str(), temp.size() + 1);
        std::lock_guard<std::mutex> lock(gNamedLock);
        SignalsBlocked blocked;
        nextNamed = gNamed;
        gNamed = this;
    }
}

void PendingOutput::Unname() {
    std::lock_guard<std::mutex> lock(gNamedLock);
    SignalsBlocked blocked;
    for (PendingOutput *volatile *link = &gNamed; *link != nullptr; link = &(*link)->nextNamed) {
        if (*link == this) {
            *link = nextNamed;
            break;
        }
    }
    temp_.clear();
}

void PendingOutput::Discard() {
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        Unname();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool PendingOutput::Create(KitError &error) {
    Discard();
    std::string folder = FolderOfFile(path_);
#ifdef O_TMPFILE
    // Unnamed, it can only be put in place through its name under /proc; without /proc the
    // named form below is used.
    fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0 && access(("/proc/self/fd/" + std::to_string(fd_)).c_str(), F_OK) == 0) {
        return true;
    }
    if (fd_ >= 0) {
        close(fd_);
    }
#endif
    std::string pattern = TemporaryStem(folder) + std::string(kTemporaryLetters, 'X');
    {
        SignalsBlocked blocked;
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error = Failure("cannot create a temporary file for", path_);
            return false;
        }
        Name(pattern);
    }
    if (fchmod(fd_, CreateMode()) != 0) {
        error = Failure("cannot set the permissions of", path_);
        Discard();
        return false;
    }
    return true;
}

bool PendingOutput::PutInPlace(KitError &error) {
    if (temp_.empty()) {
        // Linked straight to the output's name when that is free; otherwise to a temporary
        // name first, since only a rename replaces a file in one step.
        std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            error = Failure("cannot create", path_);
            return false;
        }
        // No signal between making the name and listing it for the handler.
        SignalsBlocked blocked;
        std::string temp;
        int linked;
        do {
            temp = TemporaryName(FolderOfFile(path_));
            linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
        } while (linked != 0 && errno == EEXIST);
        if (linked != 0) {
            error = Failure("cannot create", path_);
            return false;
        }
        Name(temp);
    }
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        error = Failure("cannot rename the temporary file to", path_);
        return false;
    }
    Unname();
    return true;
}

bool PendingOutput::Write(const void *data, size_t size, KitError &error) {
    if (!WriteAll(fd_, data, size)) {
        error = Failure("cannot write", path_);
        return false;
    }
    return true;
}

bool PendingOutput::Commit(KitError &error) {
    // A file replaced keeps its permissions (a read-only output stays read-only); a new one
    // has those of an ordinary create.
    struct stat existing;
    if (stat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        fchmod(fd_, existing.st_mode & 0777) != 0) {
        error = Failure("cannot set the permissions of", path_);
        Discard();
        return false;
    }
    if (fsync(fd_) != 0) {
        error = Failure("cannot write", path_);
        Discard();
        return false;
    }
    if (!PutInPlace(error)) {
        Discard();
        return false;
    }
    close(fd_);
    fd_ = -1;
    return true;
}

bool WriteAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void RemovePendingOutputOnSignals() {
    CreateMode(); // read the umask once, before any worker exists
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnTerminatingSignal;
    sigfillset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signo, &action, nullptr);
    }
    // A file grown past the size limit fails its write with EFBIG and takes the ordinary
    // error path, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
}

void ForgetInheritedOutputs() {
    SignalsBlocked blocked;
    gNamed = nullptr;
}

void SweepTemporaries(const std::string &folder) {
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent *entry = readdir(dir)) {
        pid_t owner = TemporaryOwner(entry->d_name);
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

void SyncFolder(const std::string &folder) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int WriterForExtension(const std::string &lowerExtension, bool oneBitPages) {
    const ExtensionInfo *entry = FindExtension(lowerExtension);
    if (entry == nullptr || !entry->writes) {
        return 0;
    }
    if (entry->format == FORMAT_PNM &&
        (lowerExtension == "pnm" || (oneBitPages && lowerExtension != "pbm"))) {
        return 0;
    }
    return entry->format;
}

bool WriteWholeFile(const std::string &path, const std::string &data, KitError &error) {
    PendingOutput output(path);
    if (!output.Create(error) || !output.Write(data.data(), data.size(), error) ||
        !output.Commit(error)) {
        return false;
    }
    SyncFolder(FolderOfFile(path));
    return true;
}
