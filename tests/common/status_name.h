// The name of a status code, for test failure messages that read as the
// code's name rather than a bare number. Shared by every test binary.
#ifndef TARN_TEST_STATUS_NAME_H
#define TARN_TEST_STATUS_NAME_H

#include <stdint.h>

#include "tarn.h"

inline const char *tarn_err_name(int32_t code) {
    switch (code) {
        case TARN_OK:
            return "TARN_OK";
        case TARN_ETRANSPORT:
            return "TARN_ETRANSPORT";
        case TARN_EHTTP:
            return "TARN_EHTTP";
        case TARN_ERPC:
            return "TARN_ERPC";
        case TARN_EPROTO:
            return "TARN_EPROTO";
        case TARN_EAUTH:
            return "TARN_EAUTH";
        case TARN_ENOTFOUND:
            return "TARN_ENOTFOUND";
        case TARN_EREFUSED:
            return "TARN_EREFUSED";
        case TARN_ENOIO:
            return "TARN_ENOIO";
        case TARN_EUNKNOWN:
            return "TARN_EUNKNOWN";
        case TARN_EINVAL:
            return "TARN_EINVAL";
        case TARN_ENOMEM:
            return "TARN_ENOMEM";
        case TARN_ENOESTIMATE:
            return "TARN_ENOESTIMATE";
        default:
            return "(unknown status)";
    }
}

#endif  // TARN_TEST_STATUS_NAME_H
