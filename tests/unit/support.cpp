/*
 * Gives tests scoped control of descriptors, child processes, mounts and temporary paths, so they
 * can run daemon code and read back what it did. Output capture, tmpfs mounts and temporary
 * directories are set up in a constructor and undone in the destructor, so scope decides how long
 * they last. The socket and pipe are read without blocking: take() returns what has already
 * arrived.
 */
#include "support.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/pin_map.h"
#include "keyout/key_output.h"

ManagerSocket::ManagerSocket(const std::string &name) : name_(name)
{
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, name.data(), name.size());
    // An abstract address starts with a NUL byte, and its length is part of the name: "@ab" binds
    // the three bytes NUL, a, b, so the size below counts no terminator.
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), size) == 0;
}

void ManagerSocket::closeNow()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

std::vector<std::string> ManagerSocket::take()
{
    std::vector<std::string> got;
    char buffer[256];
    ssize_t n;
    // An empty datagram returns 0 and still counts as a message; only -1, as on an empty queue,
    // ends the loop.
    while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
        got.emplace_back(buffer, static_cast<size_t>(n));
    return got;
}

std::unique_ptr<Daemon> makeDaemon()
{
    auto daemon = std::make_unique<Daemon>();
    daemon->log.programName = "quillmox";
    daemon->log.invocationPath = "/usr/sbin/quillmox";
    return daemon;
}

CapturedOutput::CapturedOutput()
{
    // Text buffered earlier must reach the real output before descriptor 1 is redirected.
    fflush(stdout);
    savedFd_ = dup(STDOUT_FILENO);
    FILE *f = tmpfile();
    captureFd_ = dup(fileno(f));
    fclose(f);
    dup2(captureFd_, STDOUT_FILENO);
}

CapturedOutput::~CapturedOutput()
{
    stop();
}

std::string CapturedOutput::stop()
{
    // The destructor calls stop() again; the descriptors must be closed only once.
    if (stopped_)
        return {};
    stopped_ = true;
    // Flushed while descriptor 1 is still the capture, or the tail would be lost from the result.
    fflush(stdout);
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
    std::string text;
    lseek(captureFd_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(captureFd_, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(captureFd_);
    return text;
}

RecordPipe::RecordPipe()
{
    int fds[2];
    // Non-blocking, so take() ends on an empty pipe although the write end is still open.
    if (pipe2(fds, O_NONBLOCK) != 0)
        abort();
    readFd_ = fds[0];
    writeFd_ = fds[1];
}

void RecordPipe::attach(KeyOutput &keys) const
{
    keys.useDescriptor(writeFd_);
}

void RecordPipe::attach(KeyOutput &keys, int device) const
{
    keys.useDescriptor(device, writeFd_);
}

RecordPipe::~RecordPipe()
{
    close(readFd_);
    close(writeFd_);
}

std::vector<input_event> RecordPipe::take()
{
    std::vector<input_event> events;
    input_event event;
    while (read(readFd_, &event, sizeof event) == ssize_t(sizeof event))
        events.push_back(event);
    return events;
}

std::vector<Record> simplify(const std::vector<input_event> &events)
{
    std::vector<Record> records;
    // The timestamps are dropped, so records compare equal whenever they were written.
    for (const input_event &e : events)
        records.push_back({e.type, e.code, e.value});
    return records;
}

Record keyRecord(uint16_t code, int32_t value)
{
    return {EV_KEY, code, value};
}

Record synRecord()
{
    return {EV_SYN, SYN_REPORT, 0};
}

std::ostream &operator<<(std::ostream &out, const Record &r)
{
    if (r.type == EV_SYN)
        return out << "SYN";
    return out << "KEY(" << r.code << "," << r.value << ")";
}

ChildResult runInChild(const std::function<void()> &body)
{
    FILE *capture = tmpfile();
    // Otherwise the child would inherit pending text and flush a second copy into the capture.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(capture), STDOUT_FILENO);
        body();
        // _exit() does not flush stdio.
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string text;
    // Parent and child share one file offset, which the child's output left at the end.
    rewind(capture);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, capture)) > 0)
        text.append(buffer, n);
    fclose(capture);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TmpfsMount::TmpfsMount(const std::string &dir) : dir_(dir)
{
    ok_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") == 0;
}

TmpfsMount::~TmpfsMount()
{
    if (ok_)
        umount2(dir_.c_str(), MNT_DETACH);
}

void writeFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string readFile(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return "<missing>";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

void makeDirs(const std::string &path)
{
    std::string partial;
    for (size_t i = 0; i <= path.size(); i++) {
        // "/a/b" makes "/a", then "/a/b"; a directory that exists already just makes mkdir() fail,
        // which is ignored.
        if (i == path.size() || (path[i] == '/' && i > 0))
            mkdir(path.substr(0, i).c_str(), 0755);
    }
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/quillmox-test-XXXXXX";
    path_ = mkdtemp(pattern);
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

TempDir::~TempDir()
{
    // Depth-first, since remove() needs directories empty; symbolic links are removed, not
    // followed.
    nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
