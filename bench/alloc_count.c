/*
 * Allocation counter, loaded with LD_PRELOAD into a dynamic build of the
 * daemon. Every call of the C allocator's entry points is counted and
 * passed on to glibc's own allocator. The counts live in a shared mapping
 * of the file named by BENCH_ALLOC_FILE, so another process can read them
 * at any moment without disturbing the counted one (whose signals are all
 * blocked and whose loop must not be woken).
 *
 * File layout: struct allocCounts below, native byte order.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "alloc_count.h"

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *old, size_t size);
extern void __libc_free(void *block);
extern void *__libc_memalign(size_t alignment, size_t size);

/* Counts made before the constructor maps the file are carried over. */
static struct allocCounts early;
static struct allocCounts *counts = &early;

static void count(uint64_t *field)
{
    __atomic_fetch_add(field, 1, __ATOMIC_RELAXED);
}

__attribute__((constructor)) static void mapCounts(void)
{
    const char *path = getenv("BENCH_ALLOC_FILE");
    if (path == NULL)
        return;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    if (ftruncate(fd, sizeof(struct allocCounts)) == 0) {
        void *shared = mmap(NULL, sizeof(struct allocCounts), PROT_READ | PROT_WRITE, MAP_SHARED,
                            fd, 0);
        if (shared != MAP_FAILED) {
            memcpy(shared, &early, sizeof early);
            counts = shared;
        }
    }
    close(fd);
}

void *malloc(size_t size)
{
    count(&counts->malloc);
    return __libc_malloc(size);
}

void *calloc(size_t n, size_t size)
{
    count(&counts->calloc);
    return __libc_calloc(n, size);
}

void *realloc(void *old, size_t size)
{
    count(&counts->realloc);
    return __libc_realloc(old, size);
}

void free(void *block)
{
    if (block != NULL)
        count(&counts->free);
    __libc_free(block);
}

void *memalign(size_t alignment, size_t size)
{
    count(&counts->memalign);
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *block = memalign(alignment, size);
    if (block == NULL)
        return ENOMEM;
    *out = block;
    return 0;
}

void *valloc(size_t size)
{
    return memalign((size_t)sysconf(_SC_PAGESIZE), size);
}
