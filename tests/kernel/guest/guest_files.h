// Small file, text, child process and module helpers shared by the programs
// the test bed's guests: the scenario driver and the benchmarks' measuring
// program.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

inline std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char *fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

inline std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The lines of a text without their newlines: a last line without one
// counts, the nothing after a final newline does not.
inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

inline std::optional<std::string> readFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, n);
    close(fd);
    return out;
}

inline bool writeFile(const std::string &path, const std::string &text, int flags = O_WRONLY | O_TRUNC | O_CREAT)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    return n == ssize_t(text.size());
}

// In a child before exec: every signal back to its default action and none
// blocked, since an ignored or blocked signal stays so across exec.
inline void defaultSignals()
{
    for (int s = 1; s < NSIG; s++)
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Loads a kernel module from its file; on failure err says why.
inline bool loadModule(const std::string &path, const std::string &params, std::string &err)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = format("cannot open %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    long r = syscall(SYS_finit_module, fd, params.c_str(), 0);
    int e = errno;
    close(fd);
    if (r != 0) {
        err = format("loading %s %s: %s", path.c_str(), params.c_str(), strerror(e));
        return false;
    }
    return true;
}
