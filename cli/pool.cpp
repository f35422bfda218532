#include "pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "clean_file.h"

namespace {

enum MessageKind : uint32_t {
    kPagesFound = 1,  // value: pages in the file
    kPageCleaned = 2, //
    kTemporary = 3,   // text: path of the temporary output file
    kFinished = 4,    // value: 1 on success; text: the reason of a failure
};

struct MessageHeader {
    uint32_t kind;
    uint32_t value;
    uint32_t length;
};

// No message a worker sends comes near this; anything longer is a broken stream.
constexpr uint32_t kMaxMessageText = 1 << 16;
constexpr int kPollMilliseconds = 200;

bool WriteAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// False at the end of the stream or on an error.
bool ReadAll(int fd, void *data, size_t size) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Job events of a worker, sent to the parent.
class PipeEvents : public JobEvents {
public:
    explicit PipeEvents(int fd) : fd_(fd) {}
    void PagesFound(int pages) override { Send(kPagesFound, static_cast<uint32_t>(pages), ""); }
    void PageCleaned() override { Send(kPageCleaned, 0, ""); }
    void WritingTemporary(const std::string &path) override { Send(kTemporary, 0, path); }
    void Finished(const std::string &error) { Send(kFinished, error.empty() ? 1 : 0, error); }

private:
    void Send(MessageKind kind, uint32_t value, const std::string &text) {
        std::string message(sizeof(MessageHeader), '\0');
        MessageHeader header{kind, value,
                             static_cast<uint32_t>(std::min<size_t>(text.size(), kMaxMessageText))};
        std::memcpy(message.data(), &header, sizeof header);
        message.append(text, 0, header.length);
        if (!WriteAll(fd_, message.data(), message.size())) {
            // The parent is gone: end as if told to, which removes any temporary file.
            raise(SIGTERM);
        }
    }

    int fd_;
};

// Job events of a job run in this process.
class DirectEvents : public JobEvents {
public:
    DirectEvents(Progress &progress, size_t file) : progress_(progress), file_(file) {}
    void PagesFound(int pages) override { progress_.PagesFound(file_, pages); }
    void PageCleaned() override { progress_.PageCleaned(file_); }
    // This process's own signal handler removes the file if it is interrupted.
    void WritingTemporary(const std::string &) override {}

private:
    Progress &progress_;
    size_t file_;
};

[[noreturn]] void WorkerMain(int taskFd, int resultFd, const std::vector<Job> &jobs,
                             int directions) {
    uint32_t index;
    while (ReadAll(taskFd, &index, sizeof index) && index < jobs.size()) {
        PipeEvents events(resultFd);
        events.Finished(CleanFile(jobs[index], directions, events));
    }
    // _exit: the parent's stdio buffers and exit handlers are not this process's to run.
    _exit(0);
}

struct Worker {
    pid_t pid = -1;
    int taskFd = -1;   // the parent writes job indices here
    int resultFd = -1; // and reads the worker's messages here
    long job = -1;     // the job in hand, -1 when idle
    std::string temporary;
    std::string received;
};

class Pool {
public:
    Pool(const std::vector<Job> &jobs, int directions, Progress &progress)
        : jobs_(jobs), directions_(directions), progress_(progress) {}

    size_t Run(unsigned count) {
        workers_.resize(std::min<size_t>(count, jobs_.size()));
        for (Worker &worker : workers_) {
            StartAndAssign(worker);
        }
        std::vector<pollfd> fds;
        std::vector<Worker *> polled;
        for (;;) {
            fds.clear();
            polled.clear();
            for (Worker &worker : workers_) {
                if (worker.pid > 0) {
                    fds.push_back({worker.resultFd, POLLIN, 0});
                    polled.push_back(&worker);
                }
            }
            if (fds.empty()) {
                break;
            }
            // On an interrupted poll no revents are set and the loop simply comes round again.
            poll(fds.data(), fds.size(), kPollMilliseconds);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    Receive(*polled[i]);
                }
            }
            progress_.Tick();
        }
        // Only when no worker could be started at all do jobs remain here.
        while (next_ < jobs_.size()) {
            Fail(next_++, startError_);
        }
        return failed_;
    }

private:
    bool Start(Worker &worker) {
        int task[2];
        int result[2];
        if (pipe(task) != 0) {
            startError_ = std::string("cannot start a worker: ") + std::strerror(errno);
            return false;
        }
        if (pipe(result) != 0) {
            startError_ = std::string("cannot start a worker: ") + std::strerror(errno);
            close(task[0]);
            close(task[1]);
            return false;
        }
        pid_t pid = fork();
        if (pid == 0) {
            // The other workers' pipes stay open only in the parent, so that each worker
            // sees the end of its own task stream.
            for (Worker &other : workers_) {
                for (int fd : {other.taskFd, other.resultFd}) {
                    if (fd >= 0) {
                        close(fd);
                    }
                }
            }
            close(task[1]);
            close(result[0]);
            WorkerMain(task[0], result[1], jobs_, directions_);
        }
        int forkError = errno;
        close(task[0]);
        close(result[1]);
        if (pid < 0) {
            startError_ = std::string("cannot start a worker: ") + std::strerror(forkError);
            close(task[1]);
            close(result[0]);
            return false;
        }
        worker = Worker();
        worker.pid = pid;
        worker.taskFd = task[1];
        worker.resultFd = result[0];
        return true;
    }

    void StartAndAssign(Worker &worker) {
        if (next_ < jobs_.size() && Start(worker)) {
            Assign(worker);
        }
    }

    // Hands the worker the next job, or closes its task stream so that it ends.
    void Assign(Worker &worker) {
        if (next_ >= jobs_.size()) {
            close(worker.taskFd);
            worker.taskFd = -1;
            return;
        }
        uint32_t index = static_cast<uint32_t>(next_++);
        worker.job = index;
        // A worker that cannot take it has died; its end of stream reports the job.
        WriteAll(worker.taskFd, &index, sizeof index);
    }

    void Receive(Worker &worker) {
        char chunk[4096];
        ssize_t n = read(worker.resultFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            return;
        }
        if (n <= 0) {
            Reap(worker);
            return;
        }
        worker.received.append(chunk, static_cast<size_t>(n));
        MessageHeader header;
        while (worker.received.size() >= sizeof header) {
            std::memcpy(&header, worker.received.data(), sizeof header);
            if (header.length > kMaxMessageText) {
                kill(worker.pid, SIGKILL);
                Reap(worker);
                return;
            }
            size_t size = sizeof header + header.length;
            if (worker.received.size() < size) {
                break;
            }
            std::string text = worker.received.substr(sizeof header, header.length);
            worker.received.erase(0, size);
            Handle(worker, header, text);
        }
    }

    void Handle(Worker &worker, const MessageHeader &header, const std::string &text) {
        if (worker.job < 0) {
            return;
        }
        size_t job = static_cast<size_t>(worker.job);
        switch (header.kind) {
        case kPagesFound:
            progress_.PagesFound(job, static_cast<int>(std::min<uint32_t>(header.value, 1 << 30)));
            break;
        case kPageCleaned:
            progress_.PageCleaned(job);
            break;
        case kTemporary:
            worker.temporary = text;
            break;
        case kFinished:
            worker.temporary.clear();
            worker.job = -1;
            if (header.value == 1) {
                progress_.FileFinished(job);
            } else {
                Fail(job, text);
            }
            Assign(worker);
            break;
        default:
            break;
        }
    }

    // Collects a worker whose stream ended; the job it held fails, and a replacement takes
    // over when jobs remain.
    void Reap(Worker &worker) {
        close(worker.resultFd);
        if (worker.taskFd >= 0) {
            close(worker.taskFd);
        }
        int status = 0;
        while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (worker.job >= 0) {
            if (!worker.temporary.empty()) {
                unlink(worker.temporary.c_str());
            }
            std::string reason =
                WIFSIGNALED(status)
                    ? "worker crashed (" + std::string(strsignal(WTERMSIG(status))) + ")"
                    : "worker ended unexpectedly (exit status " +
                          std::to_string(WEXITSTATUS(status)) + ")";
            Fail(static_cast<size_t>(worker.job), reason);
        }
        worker = Worker();
        StartAndAssign(worker);
    }

    void Fail(size_t job, const std::string &reason) {
        ++failed_;
        progress_.Error(jobs_[job].input, reason);
        progress_.FileFinished(job);
    }

    const std::vector<Job> &jobs_;
    int directions_;
    Progress &progress_;
    std::vector<Worker> workers_;
    size_t next_ = 0;
    size_t failed_ = 0;
    std::string startError_;
};

} // namespace

size_t RunJobs(const std::vector<Job> &jobs, int directions, unsigned workers, Progress &progress) {
    if (workers <= 1 || jobs.size() <= 1) {
        size_t failed = 0;
        for (size_t i = 0; i < jobs.size(); ++i) {
            DirectEvents events(progress, i);
            std::string error = CleanFile(jobs[i], directions, events);
            if (!error.empty()) {
                ++failed;
                progress.Error(jobs[i].input, error);
            }
            progress.FileFinished(i);
        }
        return failed;
    }
    // A worker that dies must not take the parent with it on the next write.
    signal(SIGPIPE, SIG_IGN);
    return Pool(jobs, directions, progress).Run(workers);
}
