/* Layout of the allocation counter's shared file (see alloc_count.c). */
#pragma once
#include <stdint.h>

struct allocCounts {
    uint64_t malloc;
    uint64_t calloc;
    uint64_t realloc;
    uint64_t free;     /* of non-null blocks */
    uint64_t memalign; /* memalign, aligned_alloc, posix_memalign, valloc */
};
