// The slot for a built-in HTTP transport. This library carries none: an
// application brings its own tarn_io record. Nothing here may ever replace
// an installed transport with an absent one.
#include "tarn_core.h"

const tarn_io *tarn_io_curl(void) {
    return nullptr;
}

int32_t tarn_use_curl(void) {
    const tarn_io *io = tarn_io_curl();
    if (io == nullptr) return TARN_ENOIO;
    return tarn_set_io(io);
}
