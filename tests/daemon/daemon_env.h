// What the tests know about the daemon the fixture started: read from the
// state file that TARN_DAEMON_STATE names. Without it the tests skip, except
// under CI (the CI environment variable set), where they fail: a skip must
// not hide a fixture that did not start.
#ifndef TARN_DAEMON_ENV_H
#define TARN_DAEMON_ENV_H

#include <stdint.h>

#include <string>

struct DaemonEnv {
    std::string url;           // the daemon's JSON-RPC endpoint
    std::string secret;        // its --rpc-secret
    long pid = 0;              // the aria2c process
    std::string http_base;     // loopback HTTP server, no trailing slash
    std::string https_base;    // the same server over TLS
    std::string tls_ca;        // certificate the HTTPS side presents
    std::string closed_base;   // a loopback port nobody listens on
    std::string download_dir;  // the daemon's --dir
    std::string serve_dir;     // what the HTTP server serves
    std::string payload_name;  // a file in serve_dir
    uint64_t payload_size = 0;
};

// Fills env from the state file; false with the reason otherwise.
bool daemon_env_load(DaemonEnv *env, std::string *why);

// True when the tests run under CI, where a missing daemon is a failure.
bool daemon_env_strict();

// Skips the current test, or fails it under CI, when the daemon is absent.
// For use in SetUp() or a test body (returns from it).
#define TARN_REQUIRE_DAEMON(env)                                               \
    do {                                                                       \
        std::string why_;                                                      \
        if (!daemon_env_load(&(env), &why_)) {                                 \
            if (daemon_env_strict()) FAIL() << "no daemon under CI: " << why_; \
            GTEST_SKIP() << "no daemon: " << why_;                             \
        }                                                                      \
    } while (0)

#endif  // TARN_DAEMON_ENV_H
