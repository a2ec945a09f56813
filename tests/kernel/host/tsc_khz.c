// Prints the host's TSC rate in kHz. Under TCG the guest's TSC runs at the
// host's rate, and a microvm guest has no PIT or HPET that its kernel could
// calibrate the TSC against: without tsc_early_khz= on the guest's command
// line the boot stops right after "Marking TSC unstable".
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <x86intrin.h>

static double seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(void)
{
    double t0 = seconds();
    uint64_t c0 = __rdtsc();
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, NULL);
    uint64_t c1 = __rdtsc();
    double t1 = seconds();
    printf("%.0f\n", (double)(c1 - c0) / (t1 - t0) / 1000);
    return 0;
}
