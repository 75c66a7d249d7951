// Small text routines shared by the core: bounded copies that always
// terminate. They never allocate.
#include <string.h>

#include "tarn_core.h"

void tarn_copy(char *dst, size_t cap, const char *src) {
    if (dst == nullptr || cap == 0) return;
    if (src == nullptr) src = "";
    size_t n = strlen(src);
    if (n > cap - 1) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}
