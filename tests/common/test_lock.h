// The default client held as one of its operations holds it: its exchange
// lock (so that what the section records, warnings included, is published
// when it ends, as an operation's would be) and then its short lock.
#ifndef TARN_TEST_LOCK_H
#define TARN_TEST_LOCK_H

#include <string>

#include "tarn_core.h"

struct TestLock {
    TarnExchangeGuard serial{tarn_default()};
    TarnLock lock{tarn_default()};
};

// A warning recorded as the exchange records one: with the client's
// configuration copied for the call, and published when it ends.
#define WARN_NOW(...)                                   \
    do {                                                \
        TarnExchangeGuard warn_serial_(tarn_default()); \
        tarn_client_view_of(tarn_default());            \
        tarn_diag_warn(tarn_default(), __VA_ARGS__);    \
    } while (0)

// The default client's token as it is now.
inline std::string token_now() {
    char copy[kTokenCap];
    tarn_token_copy(tarn_default(), copy);
    return copy;
}

#endif  // TARN_TEST_LOCK_H
