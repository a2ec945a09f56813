/*
 * Turns a store to the page into two signals: onSegv notes the word, opens the page and arms a
 * single step, then onTrap logs the value and closes the page again. The handlers share the page,
 * the log and pendingWord, so only one trace can run at a time. A stop must follow a start, as it
 * puts back the signal handlers saved there.
 */
#include "register_trace.h"

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>

#include "gpio/sysfs_lines.h"

namespace {

#if defined(__x86_64__)
constexpr size_t PAGE = 4096;
constexpr size_t MAX_WRITES = 256;
uint32_t *page = nullptr;
RegisterWrite writes[MAX_WRITES];
size_t writeCount = 0;
int pendingWord = -1;
struct sigaction savedSegv, savedTrap;

constexpr greg_t TRAP_FLAG = 0x100;

void onSegv(int, siginfo_t *info, void *context)
{
    auto *address = static_cast<char *>(info->si_addr);
    auto *base = reinterpret_cast<char *>(page);
    if (address < base || address >= base + PAGE) {
        sigaction(SIGSEGV, &savedSegv, nullptr); // a real fault: let it crash
        return;
    }
    pendingWord = int((address - base) / 4);
    mprotect(page, PAGE, PROT_READ | PROT_WRITE);
    // Set in the saved context, the flag takes effect on return: the store runs again, now
    // succeeds, and SIGTRAP follows it.
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EFL] |= TRAP_FLAG;
}

void onTrap(int, siginfo_t *, void *context)
{
    // The store is done by now, so the page holds its value; past 256 entries stores still land
    // but go unrecorded.
    if (pendingWord >= 0 && writeCount < MAX_WRITES)
        writes[writeCount++] = {pendingWord, page[pendingWord]};
    pendingWord = -1;
    mprotect(page, PAGE, PROT_READ);
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EFL] &= ~TRAP_FLAG;
}
#endif

} // namespace

bool registerTraceSupported()
{
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

void startRegisterTrace([[maybe_unused]] const std::vector<RegisterWrite> &preset,
                        [[maybe_unused]] GpioRegisters &registers)
{
#if defined(__x86_64__)
    if (page == nullptr)
        page = static_cast<uint32_t *>(
            mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    memset(page, 0, PAGE);
    for (const RegisterWrite &word : preset)
        page[word.word] = word.value;
    writeCount = 0;
    struct sigaction action {};
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = onSegv;
    sigaction(SIGSEGV, &action, &savedSegv);
    action.sa_sigaction = onTrap;
    sigaction(SIGTRAP, &action, &savedTrap);
    // Comes last: the presets need a writable page, and the first fault needs both handlers in
    // place.
    mprotect(page, PAGE, PROT_READ);
    registers.block = page;
#endif
}

std::vector<RegisterWrite> stopRegisterTrace()
{
#if defined(__x86_64__)
    mprotect(page, PAGE, PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &savedSegv, nullptr);
    sigaction(SIGTRAP, &savedTrap, nullptr);
    return std::vector<RegisterWrite>(writes, writes + writeCount);
#else
    return {};
#endif
}
