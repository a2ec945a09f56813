// System calls per edge and per key batch: strace attached to the running
// daemon while it is pressed, its log read back; on sysfs and on the
// character device, where an edge is an event read and a batch one ioctl.
#include <algorithm>
#include <cstdlib>
#include <linux/gpio.h>
#include <signal.h>
#include <unistd.h>

#include "measure.h"

namespace bench {

Syscalls countSyscalls(Proc &daemon, Keyboard &kb, Backend backend, const std::string &logName,
                       double holdMs, int line, int code)
{
    Syscalls r;
    const char *strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0) {
        r.error = "strace is not installed on the host (the guest uses the host's /usr)";
        return r;
    }
    std::string log = std::string(WORK) + "/" + logName;
    Proc tracer = spawn(strace, {"strace", "-xx", "-o", log, "-p", std::to_string(daemon.pid)});
    int64_t end = nowUs() + 10000000;
    bool attached = false;
    while (!attached && nowUs() < end) {
        readOutput(tracer);
        for (auto &[t, l] : tracer.lines)
            attached = attached || l.find("attached") != std::string::npos;
        sleepMs(5);
    }
    if (!attached) {
        r.error = "strace did not attach";
        kill(tracer.pid, SIGKILL);
        waitExit(tracer, 5000);
        return r;
    }
    sleepMs(200);
    std::string why;
    for (int i = 0; i < SYSCALL_PRESSES && why.empty(); i++) {
        if (pressLine(kb, line, code, nullptr, nullptr, 0, &why, holdMs)) {
            r.edges += 2;
            r.batches += 2;
        }
        jitterPause();
        sleepMs(holdMs);
    }
    sleepMs(200);
    kill(tracer.pid, SIGINT);
    waitExit(tracer, 10000);
    if (!why.empty()) {
        r.error = why;
        return r;
    }
    auto text = readFile(log);
    if (!text) {
        r.error = "no strace log";
        return r;
    }
    copyFile(log, "/bed/out/" + logName, 0644);
    // Lines: "poll([...], 35, 20) = 0 (Timeout)", "write(6, "\x00...", 16) = 16",
    // "ioctl(5, GPIO_V2_LINE_GET_VALUES_IOCTL, {mask=0x1} => {bits=0x1}) = 0"
    // (or the request as a number, where strace does not know it).
    const std::string getValues = format(", %#lx,", (unsigned long)GPIO_V2_LINE_GET_VALUES_IOCTL);
    // The wait that was running when strace attached is resumed as
    // restart_syscall or the same poll again; it is the first line and counts
    // as the wait for the first edge.
    for (const std::string &l : splitLines(*text)) {
        // The wait that strace's detach cuts off never returned.
        if (l.empty() || l.rfind("+++", 0) == 0 || l.rfind("---", 0) == 0 || l.find("<detached") != std::string::npos)
            continue;
        size_t paren = l.find('(');
        if (paren == std::string::npos)
            continue;
        std::string name = l.substr(0, paren);
        size_t eq = l.rfind(") = ");
        std::string result = eq == std::string::npos ? "" : l.substr(eq + 4);
        if (name == "restart_syscall")
            name = "poll";
        if (name == "poll" || name == "ppoll")
            name = result.rfind("0 (Timeout)", 0) == 0 ? "poll, timed out" : "poll, ready";
        if (name == "ioctl" &&
            (l.find("GPIO_V2_LINE_GET_VALUES_IOCTL") != std::string::npos || l.find(getValues) != std::string::npos))
            name = "ioctl GET_VALUES";
        r.count[name]++;
        if (name == "read" && backend == Backend::CHARDEV) {
            long got = strtol(result.c_str(), nullptr, 10);
            r.events += int(got / long(sizeof(gpio_v2_line_event)));
            if (got <= 0 || got % long(sizeof(gpio_v2_line_event)) != 0)
                r.oddReads++;
        }
        if (name == "write") {
            // input_event here (x86_64): 16 bytes of time, type at offset 16.
            size_t q = l.find('"');
            std::vector<int> bytes;
            for (size_t i = q + 1; i + 3 < l.size() && l.compare(i, 2, "\\x") == 0; i += 4)
                bytes.push_back(int(strtol(l.substr(i + 2, 2).c_str(), nullptr, 16)));
            if (result != std::to_string(sizeof(input_event)))
                r.wrongSize++;
            if (bytes.size() >= 18 && bytes[16] == EV_KEY && bytes[17] == 0)
                r.keyWrites++;
            else if (bytes.size() >= 18 && bytes[16] == EV_SYN && bytes[17] == 0)
                r.synWrites++;
            else
                r.otherWrites++;
        }
    }
    return r;
}

namespace {

// How many calls of this name the log holds.
int calls(const Syscalls &r, const std::string &name)
{
    auto it = r.count.find(name);
    return it == r.count.end() ? 0 : it->second;
}

// The calls of the loop that are none of the expected ones: "name n, ..."
// in others, and how many they are.
int otherCalls(const Syscalls &r, std::initializer_list<const char *> expected, std::string &others)
{
    int count = 0;
    for (auto &[name, n] : r.count)
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            others += format("%s%s %d", others.empty() ? "" : ", ", name.c_str(), n);
            count += n;
        }
    return count;
}

void otherCallsNote(const Syscalls &r, const std::string &others)
{
    note(format("other system calls in the loop: %s (strace -p, %d presses)", others.empty() ? "none" : others.c_str(),
                r.edges / 2));
}

} // namespace

void syscallRows(const Syscalls &r, const std::string &label)
{
    if (!r.error.empty() || r.edges == 0) {
        notMeasured(label + "System calls per edge / batch", r.error);
        return;
    }
    auto per = [&](const std::string &name, int n) { return double(calls(r, name)) / n; };
    double poll1 = per("poll, ready", r.edges), lseek1 = per("lseek", r.edges), read1 = per("read", r.edges);
    double poll0 = per("poll, timed out", r.batches), write1 = per("write", r.batches);
    std::string others;
    int otherCount = otherCalls(r, {"poll, ready", "poll, timed out", "lseek", "read", "write"}, others);
    bool edgeOk = poll1 <= 1.0 && lseek1 <= 1.0 && read1 <= 1.0 && otherCount == 0;
    row(label.empty() ? format("Syscalls per edge (%d edges)", r.edges) : format("%ssyscalls/edge (%d)", label.c_str(), r.edges),
        format("poll %.2f, lseek %.2f, read %.2f", poll1, lseek1, read1),
        "goal <= 1 poll, 1 lseek, 1 read", edgeOk ? "met" : "NOT met");
    bool batchOk = r.keyWrites == r.batches && r.synWrites == r.batches && r.otherWrites == 0 &&
                   r.wrongSize == 0 && otherCount == 0;
    row(label.empty() ? format("Syscalls per key batch (%d)", r.batches)
                      : format("%ssyscalls/batch (%d)", label.c_str(), r.batches),
        format("poll (time-out) %.2f, write %.2f", poll0, write1),
        format("goal 1 write per record + 1 SYN"), batchOk ? "met" : "NOT met");
    note(format("writes: %d key records, %d SYN, %d other, %d not of %zu bytes (input_event here)", r.keyWrites,
                r.synWrites, r.otherWrites, r.wrongSize, sizeof(input_event)));
    otherCallsNote(r, others);
}

// On the character device an edge is one event on the request's descriptor
// and the sampling pass reads every level with one ioctl.
void chardevSyscallRows(const Syscalls &r)
{
    if (!r.error.empty() || r.edges == 0) {
        notMeasured("chardev: system calls", r.error);
        return;
    }
    double poll1 = double(calls(r, "poll, ready")) / r.edges, read1 = double(calls(r, "read")) / r.edges;
    double poll0 = double(calls(r, "poll, timed out")) / r.batches;
    double ioctl0 = double(calls(r, "ioctl GET_VALUES")) / r.batches, write1 = double(calls(r, "write")) / r.batches;
    std::string others;
    int otherCount = otherCalls(r, {"poll, ready", "poll, timed out", "read", "ioctl GET_VALUES", "write"}, others);
    bool edgeOk = poll1 <= 1.0 && read1 <= 1.0 && r.events == r.edges && r.oddReads == 0 && otherCount == 0;
    row(format("chardev: syscalls per edge (%d)", r.edges), format("poll %.2f, read %.2f", poll1, read1),
        "goal 1 poll + 1 read", edgeOk ? "met" : "NOT met");
    bool batchOk = calls(r, "ioctl GET_VALUES") == r.batches && r.keyWrites == r.batches &&
                   r.synWrites == r.batches && r.otherWrites == 0 && r.wrongSize == 0 && otherCount == 0;
    row(format("chardev: syscalls per batch (%d)", r.batches),
        format("poll (time-out) %.2f, ioctl %.2f, write %.2f", poll0, ioctl0, write1),
        "goal 1 GET_VALUES + 1 write per record + SYN", batchOk ? "met" : "NOT met");
    note(format("reads: %d edge events in %d reads (%zu bytes an event), %d not of whole events", r.events,
                calls(r, "read"), sizeof(gpio_v2_line_event), r.oddReads));
    note(format("writes: %d key records, %d SYN, %d other, %d not of %zu bytes", r.keyWrites, r.synWrites,
                r.otherWrites, r.wrongSize, sizeof(input_event)));
    otherCallsNote(r, others);
}

} // namespace bench
