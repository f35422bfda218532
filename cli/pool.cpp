#include "pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "clean_file.h"

namespace {

enum MessageKind : uint32_t {
    kPagesFound = 1,  // value: pages in a file the worker writes itself
    kPageCleaned = 2, // a page of a file the worker writes itself
    kTemporary = 3,   // text: the name of the worker's temporary output file
    kFinished = 4,    // value: 1 on success; text: the reason of a failure
    kSpreading = 5,   // value: pages in the file; text: its FileStamp. The worker cleans
                      // page 0, the others wait
    kPage = 6,        // value: page index; text: the cleaned page (PackPage)
    kEncodedPage = 7, // value: page index; text: the cleaned page as a one-page G4 TIFF
    kPageLines = 8,   // value: page index; text: the JSON entry of the page's removed lines
};

struct MessageHeader {
    uint32_t kind;
    uint32_t value;
    uint32_t length;
};

// The longest text of each kind a worker sends; anything longer is a broken stream.
constexpr uint32_t kMaxMessageText = 1 << 16;
// A packed page of kMaxPixels pixels, even one pixel wide (four bytes a row), with its header;
// also the bound of a page's line entry, which has far fewer bytes than the page has pixels.
constexpr uint32_t kMaxPageText = static_cast<uint32_t>(kMaxPixels * 4 + 64);

// Whether messages of `kind` carry a page's worth of text.
bool LongMessage(uint32_t kind) {
    return kind == kPage || kind == kEncodedPage || kind == kPageLines;
}
constexpr int kPollMilliseconds = 200;

struct Task {
    uint32_t job;
    int32_t page;    // kWholeFile, or one page of a file being spread
    FileStamp stamp; // for a page: the file the first worker read, which the others must find
};
constexpr int32_t kWholeFile = -1;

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

// A cleaned one-bit page as bytes: width, height, both resolutions (0 when unknown), the two
// palette entries, then the rows as stored.
struct PageFields {
    uint32_t width;
    uint32_t height;
    int32_t xdpi;
    int32_t ydpi;
    RGBQuad palette[2];
};

std::string PackPage(const CxImage &page) {
    PageFields fields{page.GetWidth(),
                      page.GetHeight(),
                      static_cast<int32_t>(page.HasResolution() ? page.GetXDPI() : 0),
                      static_cast<int32_t>(page.HasResolution() ? page.GetYDPI() : 0),
                      {page.GetPaletteColor(0), page.GetPaletteColor(1)}};
    std::string text(reinterpret_cast<const char *>(&fields), sizeof fields);
    for (uint32_t row = 0; row < page.GetHeight(); ++row) {
        text.append(reinterpret_cast<const char *>(page.GetBits(row)), page.GetEffWidth());
    }
    return text;
}

bool UnpackPage(std::string_view text, CxImage &page) {
    PageFields fields;
    if (text.size() < sizeof fields) {
        return false;
    }
    std::memcpy(&fields, text.data(), sizeof fields);
    if (!page.Create(fields.width, fields.height, 1) ||
        text.size() != sizeof fields + uint64_t(page.GetEffWidth()) * fields.height) {
        return false;
    }
    for (uint32_t row = 0; row < fields.height; ++row) {
        std::memcpy(page.GetBits(row),
                    text.data() + sizeof fields + size_t(row) * page.GetEffWidth(),
                    page.GetEffWidth());
    }
    page.SetPalette({fields.palette[0], fields.palette[1]});
    page.SetXDPI(fields.xdpi);
    page.SetYDPI(fields.ydpi);
    return true;
}

// Job events of a worker, sent to the parent.
class PipeEvents : public JobEvents {
public:
    explicit PipeEvents(int fd) : fd_(fd) {}
    void PagesFound(int pages) override { Send(kPagesFound, static_cast<uint32_t>(pages), ""); }
    void PageCleaned() override { Send(kPageCleaned, 0, ""); }
    void PageLines(int index, const std::string &entry) override {
        Send(kPageLines, static_cast<uint32_t>(index), entry);
    }
    void WritingTemporary(const std::string &path) override { Send(kTemporary, 0, path); }
    void Spreading(int pages, const FileStamp &stamp) {
        Send(kSpreading, static_cast<uint32_t>(pages),
             std::string(reinterpret_cast<const char *>(&stamp), sizeof stamp));
    }
    void Page(int index, const CxImage &page) {
        Send(kPage, static_cast<uint32_t>(index), PackPage(page));
    }
    // A page bound for a TIFF goes compressed: the parent copies its strips as they are.
    void EncodedPage(int index, const std::vector<uint8_t> &tiff) {
        Send(kEncodedPage, static_cast<uint32_t>(index), std::string(tiff.begin(), tiff.end()));
    }
    void Finished(const std::string &error) { Send(kFinished, error.empty() ? 1 : 0, error); }

private:
    void Send(MessageKind kind, uint32_t value, const std::string &text) {
        uint32_t limit = LongMessage(kind) ? kMaxPageText : kMaxMessageText;
        MessageHeader header{kind, value,
                             static_cast<uint32_t>(std::min<size_t>(text.size(), limit))};
        bool sent =
            WriteAll(fd_, &header, sizeof header) && WriteAll(fd_, text.data(), header.length);
        if (!sent) {
            // The parent is gone: end as if told to, which removes any temporary file.
            raise(SIGTERM);
        }
    }

    int fd_;
};

// Job events of a job run in this process.
class DirectEvents : public JobEvents {
public:
    DirectEvents(Progress &progress, LineReport &report, size_t file)
        : progress_(progress), report_(report), file_(file) {}
    void PagesFound(int pages) override { progress_.PagesFound(file_, pages); }
    void PageCleaned() override { progress_.PageCleaned(file_); }
    void PageLines(int index, const std::string &entry) override {
        report_.Add(file_, index, entry);
    }
    // This process's own signal handler removes the file if it is interrupted.
    void WritingTemporary(const std::string &) override {}

private:
    Progress &progress_;
    LineReport &report_;
    size_t file_;
};

// Cleans page `index` of `input` and sends it to the parent, encoded when it is bound for a
// TIFF, so the parent only copies its bytes into the file; its lines' entry goes before it.
std::string SendPage(InputPages &input, const Job &job, int index, const CleanSettings &settings,
                     PipeEvents &events) {
    CleanedPage cleaned;
    std::vector<uint8_t> tiff;
    const bool encoded = job.outputFormat == FORMAT_TIF;
    std::string error = encoded ? input.CleanEncoded(index, settings, cleaned, tiff).reason
                                : input.Clean(index, settings, cleaned).reason;
    if (!error.empty()) {
        return error;
    }
    if (settings.reportLines) {
        events.PageLines(index, cleaned.lines);
    }
    if (encoded) {
        events.EncodedPage(index, tiff);
    } else {
        events.Page(index, cleaned.image);
    }
    return "";
}

// One task in a worker. `input` keeps the file of a spread job open for its later pages.
std::string RunTask(const Task &task, const Job &job, const CleanSettings &settings,
                    std::unique_ptr<InputPages> &input, long &inputJob, PipeEvents &events) {
    if (task.page == kWholeFile || inputJob != static_cast<long>(task.job)) {
        input = std::make_unique<InputPages>();
        inputJob = task.job;
        const bool whole = task.page == kWholeFile;
        std::string error =
            input->Open(job, whole ? nullptr : &task.stamp, whole ? 0 : task.page).reason;
        if (!error.empty()) {
            return error;
        }
    }
    if (task.page != kWholeFile) {
        return SendPage(*input, job, task.page, settings, events);
    }
    // Pages travel between processes one bit deep; a file whose pages keep their depth is
    // cleaned whole by one worker.
    if (input->Count() > 1 && !settings.keepDepth) {
        events.Spreading(input->Count(), input->Stamp());
        return SendPage(*input, job, 0, settings, events);
    }
    std::string error = CleanFile(job, *input, settings, events).reason;
    input.reset();
    inputJob = -1;
    return error;
}

[[noreturn]] void WorkerMain(int taskFd, int resultFd, const std::vector<Job> &jobs,
                             const CleanSettings &settings) {
    ForgetInheritedOutputs();
    std::unique_ptr<InputPages> input;
    long inputJob = -1;
    Task task;
    while (ReadAll(taskFd, &task, sizeof task) && task.job < jobs.size()) {
        PipeEvents events(resultFd);
        std::string error;
        try {
            error = RunTask(task, jobs[task.job], settings, input, inputJob, events);
        } catch (const std::bad_alloc &) {
            error = kOutOfMemory;
        }
        if (!error.empty()) {
            input.reset();
            inputJob = -1;
        }
        events.Finished(error);
    }
    // _exit: the parent's stdio buffers and exit handlers are not this process's to run.
    _exit(0);
}

struct Worker {
    pid_t pid = -1;
    int taskFd = -1;   // the parent writes tasks here
    int resultFd = -1; // and reads the worker's messages here
    bool busy = false;
    Task task{0, kWholeFile, {}};
    std::string temporary;
    std::string received;
};

// A file whose pages are spread over the workers: they come back in any order and are
// written in order.
struct Assembly {
    explicit Assembly(const Job &job) : output(job) {}
    OutputPages output;
    int pages = 0;
    int written = 0;
    // Cleaned pages that came before an earlier one, as sent: packed or encoded.
    std::map<int, std::pair<MessageKind, std::string>> waiting;
};

class Pool {
public:
    Pool(const std::vector<Job> &jobs, const CleanSettings &settings, Progress &progress,
         LineReport &report, unsigned workers)
        : jobs_(jobs), settings_(settings), progress_(progress), report_(report), workers_(workers),
          finished_(jobs.size(), false), unfinished_(jobs.size()),
          window_(2 * static_cast<int>(workers)) {
        for (size_t job = 0; job < jobs.size(); ++job) {
            queue_.push_back({static_cast<uint32_t>(job), kWholeFile, {}});
        }
    }

    size_t Run() {
        std::vector<pollfd> fds;
        std::vector<Worker *> polled;
        for (;;) {
            AssignIdle();
            if (unfinished_ == 0) {
                // Closing the task streams ends the workers.
                for (Worker &worker : workers_) {
                    if (worker.taskFd >= 0) {
                        close(worker.taskFd);
                        worker.taskFd = -1;
                    }
                }
            }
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
        // Only when no worker could be started at all do files remain here.
        for (size_t job = 0; job < jobs_.size(); ++job) {
            Fail(job, startError_);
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
            WorkerMain(task[0], result[1], jobs_, settings_);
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

    // A page is handed out only while few enough pages of its file wait to be written.
    bool Ready(const Task &task) const {
        if (task.page == kWholeFile) {
            return true;
        }
        auto assembly = assemblies_.find(task.job);
        return assembly != assemblies_.end() && task.page < assembly->second->written + window_;
    }

    // Gives the worker the first task that is ready; false when none is.
    bool Assign(Worker &worker) {
        auto task =
            std::find_if(queue_.begin(), queue_.end(), [this](const Task &t) { return Ready(t); });
        if (task == queue_.end()) {
            return false;
        }
        worker.busy = true;
        worker.task = *task;
        queue_.erase(task);
        // A worker that cannot take it has died; its end of stream reports the file.
        WriteAll(worker.taskFd, &worker.task, sizeof worker.task);
        return true;
    }

    // Hands ready tasks to the idle workers, starting workers as long as tasks are left.
    void AssignIdle() {
        for (Worker &worker : workers_) {
            if (worker.pid > 0 && !worker.busy && worker.taskFd >= 0 && !Assign(worker)) {
                return;
            }
        }
        for (Worker &worker : workers_) {
            if (worker.pid <= 0 && std::any_of(queue_.begin(), queue_.end(),
                                               [this](const Task &t) { return Ready(t); })) {
                if (!Start(worker)) {
                    return;
                }
                Assign(worker);
            }
        }
    }

    void Receive(Worker &worker) {
        char chunk[65536];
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
        size_t used = 0;
        while (worker.received.size() - used >= sizeof header) {
            std::memcpy(&header, worker.received.data() + used, sizeof header);
            if (header.length > (LongMessage(header.kind) ? kMaxPageText : kMaxMessageText)) {
                kill(worker.pid, SIGKILL);
                Reap(worker);
                return;
            }
            size_t size = sizeof header + header.length;
            if (worker.received.size() - used < size) {
                break;
            }
            Handle(worker, header,
                   std::string_view(worker.received).substr(used + sizeof header, header.length));
            used += size;
        }
        worker.received.erase(0, used);
    }

    void Handle(Worker &worker, const MessageHeader &header, std::string_view text) {
        if (!worker.busy) {
            return;
        }
        size_t job = worker.task.job;
        switch (header.kind) {
        case kPagesFound:
            progress_.PagesFound(job, static_cast<int>(std::min<uint32_t>(header.value, 1 << 30)));
            break;
        case kPageCleaned:
            progress_.PageCleaned(job);
            break;
        case kPageLines:
            report_.Add(job, static_cast<int>(std::min<uint32_t>(header.value, 1 << 30)),
                        std::string(text));
            break;
        case kTemporary:
            worker.temporary = std::string(text);
            break;
        case kSpreading:
            Spread(job, static_cast<int>(std::min<uint32_t>(header.value, 1 << 30)), text);
            break;
        case kPage:
        case kEncodedPage:
            TakePage(job, static_cast<int>(header.value), static_cast<MessageKind>(header.kind),
                     text);
            break;
        case kFinished:
            worker.busy = false;
            worker.temporary.clear();
            if (finished_[job]) {
                break; // a page of a file that already failed
            }
            if (header.value != 1) {
                Fail(job, std::string(text));
            } else if (worker.task.page == kWholeFile && assemblies_.count(job) == 0) {
                Succeed(job);
            }
            break;
        default:
            break;
        }
    }

    // The file has several pages: page 0 is in hand, the others go to the front of the queue,
    // each with the stamp of the file the first worker read.
    void Spread(size_t job, int pages, std::string_view stampText) {
        if (finished_[job] || pages < 2 || assemblies_.count(job) != 0) {
            return;
        }
        FileStamp stamp;
        if (stampText.size() != sizeof stamp) {
            Fail(job, "a worker sent a damaged message");
            return;
        }
        std::memcpy(&stamp, stampText.data(), sizeof stamp);
        progress_.PagesFound(job, pages);
        auto assembly = std::make_unique<Assembly>(jobs_[job]);
        assembly->pages = pages;
        std::string error = assembly->output.Open(pages).reason;
        if (!error.empty()) {
            Fail(job, error);
            return;
        }
        assemblies_[job] = std::move(assembly);
        for (int page = pages - 1; page >= 1; --page) {
            queue_.push_front({static_cast<uint32_t>(job), page, stamp});
        }
    }

    // A cleaned page of a spread file: written at once if the pages before it are.
    void TakePage(size_t job, int index, MessageKind kind, std::string_view text) {
        auto found = assemblies_.find(job);
        if (found == assemblies_.end() || finished_[job]) {
            return;
        }
        Assembly &assembly = *found->second;
        if (index < assembly.written || index >= assembly.pages) {
            Fail(job, "a worker sent a damaged page");
            return;
        }
        progress_.PageCleaned(job);
        assembly.waiting[index] = {kind, std::string(text)};
        for (auto next = assembly.waiting.begin();
             next != assembly.waiting.end() && next->first == assembly.written;
             next = assembly.waiting.erase(next)) {
            std::string error =
                AppendPage(assembly.output, next->second.first, next->second.second);
            if (!error.empty()) {
                Fail(job, error);
                return;
            }
            ++assembly.written;
        }
        if (assembly.written == assembly.pages) {
            std::string error = assembly.output.Finish().reason;
            assemblies_.erase(found);
            if (error.empty()) {
                Succeed(job);
            } else {
                Fail(job, error);
            }
        }
    }

    // Writes a page as its worker sent it.
    static std::string AppendPage(OutputPages &output, MessageKind kind, const std::string &text) {
        if (kind == kEncodedPage) {
            return output.AppendEncoded(text).reason;
        }
        CxImage page;
        return UnpackPage(text, page) ? output.Append(page).reason : "a worker sent a damaged page";
    }

    // Collects a worker whose stream ended; the file it held fails, and the main loop starts a
    // replacement when tasks remain.
    void Reap(Worker &worker) {
        close(worker.resultFd);
        if (worker.taskFd >= 0) {
            close(worker.taskFd);
        }
        int status = 0;
        while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (worker.busy) {
            if (!worker.temporary.empty()) {
                unlink(worker.temporary.c_str());
            }
            std::string reason =
                WIFSIGNALED(status)
                    ? "worker crashed (" + std::string(strsignal(WTERMSIG(status))) + ")"
                    : "worker ended unexpectedly (exit status " +
                          std::to_string(WEXITSTATUS(status)) + ")";
            Fail(worker.task.job, reason);
        }
        worker = Worker();
    }

    void Succeed(size_t job) {
        finished_[job] = true;
        --unfinished_;
        progress_.FileFinished(job);
    }

    // Fails a file once: its output and its waiting pages go, and its queued pages with them.
    void Fail(size_t job, const std::string &reason) {
        if (finished_[job]) {
            return;
        }
        finished_[job] = true;
        --unfinished_;
        ++failed_;
        assemblies_.erase(job);
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                    [job](const Task &t) { return t.job == job; }),
                     queue_.end());
        progress_.Error(jobs_[job].input, reason);
        progress_.FileFinished(job);
    }

    const std::vector<Job> &jobs_;
    const CleanSettings &settings_;
    Progress &progress_;
    LineReport &report_;
    std::vector<Worker> workers_;
    std::vector<bool> finished_;
    size_t unfinished_;
    std::deque<Task> queue_;
    std::map<size_t, std::unique_ptr<Assembly>> assemblies_;
    int window_;
    size_t failed_ = 0;
    std::string startError_;
};

} // namespace

size_t RunJobs(const std::vector<Job> &jobs, const CleanSettings &settings, unsigned workers,
               Progress &progress, LineReport &report) {
    SweepOutputFolders(jobs);
    size_t failed = 0;
    if (workers <= 1) {
        for (size_t i = 0; i < jobs.size(); ++i) {
            DirectEvents events(progress, report, i);
            std::string error = CleanFile(jobs[i], settings, events).reason;
            if (!error.empty()) {
                ++failed;
                progress.Error(jobs[i].input, error);
            }
            progress.FileFinished(i);
        }
    } else {
        // A worker that dies must not take the parent with it on the next write.
        signal(SIGPIPE, SIG_IGN);
        failed = Pool(jobs, settings, progress, report, workers).Run();
    }
    // Every output's data went to disk before it was put in place; its name does here, once
    // for each folder rather than once for each file.
    for (const std::string &folder : OutputFolders(jobs)) {
        SyncFolder(folder);
    }
    return failed;
}
