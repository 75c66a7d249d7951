// The "ARIA2" handler table the host reads by layout, its entry point, and
// the mapping of library statuses onto the host's own status codes. The
// table is constant data: nothing here keeps or changes state.
#include "tarn_handler.h"

namespace tarn_handler {
namespace {

// Constant-initialised and read-only: the host may hold the address for the
// life of the process. Slots 3 and 4 stay null, which the host reads as
// operations this back end does not provide.
const mivel_handler g_handler = {
    /* slot 0, type_name */ kTypeName,
    /* slot 1, kind      */ kKind,
    /* slot 2, validate  */ h_validate,
    /* slot 3            */ nullptr,
    /* slot 4            */ nullptr,
    /* slot 5, download  */ h_download,
};

// Hosts on the 64-bit target read six 8-byte slots.
static_assert(sizeof(mivel_handler) == 6 * sizeof(void *),
              "the handler table is six pointer-sized slots");

}  // namespace

int32_t map_status(int32_t lib_status, int64_t http_status) {
    switch (lib_status) {
        case TARN_ETRANSPORT:
            return MIVEL_EUNAVAILABLE;
        case TARN_EHTTP:
            // Only an HTTP answer without a JSON-RPC body gets here, so its
            // status is all there is to tell a limiter from a failing server.
            if (http_status == 429) return MIVEL_ERATELIMIT;
            if (http_status >= 500) return MIVEL_EUNAVAILABLE;
            return MIVEL_EFAILED;
        case TARN_EAUTH:
            return MIVEL_EAUTH;
        case TARN_ENOTFOUND:
            return MIVEL_ENOTFOUND;
        case TARN_ENOIO:
            return MIVEL_EUNSUPPORTED;
        case TARN_EINVAL:
            return MIVEL_EINVAL;
        default:
            // TARN_ERPC, TARN_EPROTO, TARN_EREFUSED, TARN_EUNKNOWN,
            // TARN_ENOMEM and anything unknown: the host can do no better
            // than "failed", and the text says why.
            return MIVEL_EFAILED;
    }
}

}  // namespace tarn_handler

const mivel_handler *mivel_get(void) {
    return &tarn_handler::g_handler;
}
