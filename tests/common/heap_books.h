// The allocator's own count of heap bytes in use, for tests that check that
// memory is kept between calls and given back later. Sanitizers and valgrind
// replace glibc's allocator, whose books (mallinfo2) then read zero or stay
// still; heap_books_kept() tells whether this run can see them at all.
#ifndef TARN_TESTS_HEAP_BOOKS_H
#define TARN_TESTS_HEAP_BOOKS_H

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

inline size_t heap_in_use() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// True when a 4 MiB block shows in the books while it is held.
inline bool heap_books_kept() {
    constexpr size_t kProbe = 4u << 20;
    const size_t before = heap_in_use();
    void *p = malloc(kProbe);
    if (p == nullptr) return false;
    memset(p, 1, kProbe);
    const size_t during = heap_in_use();
    free(p);
    return during >= before + kProbe;
}

#endif
