// Reads the fixture's state file (KEY=VALUE lines) into a DaemonEnv.
#include "daemon_env.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

namespace {

// Turns the state file named by TARN_DAEMON_STATE into a DaemonEnv. Its lines first go into a map,
// and the fields are assigned only after every needed key has proved non-empty, so a failed load
// leaves env as it was and puts the reason in why. Whether that failure skips or fails a test is a
// separate question, answered from the CI variable.
bool read_pairs(const char *path, std::map<std::string, std::string> *out) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) return false;
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t n = strcspn(line, "\r\n");
        line[n] = '\0';
        // Only the first = splits the line, so A=b=c gives key A and value b=c. A line without one
        // is passed over, and a repeated key keeps its last value.
        char *eq = strchr(line, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        (*out)[line] = eq + 1;
    }
    fclose(f);
    return true;
}

}  // namespace

bool daemon_env_strict() {
    const char *ci = getenv("CI");
    // The match is exact: unset, empty, 0 and false mean not strict, while False or no still means
    // strict.
    return ci != nullptr && ci[0] != '\0' && strcmp(ci, "0") != 0 && strcmp(ci, "false") != 0;
}

bool daemon_env_load(DaemonEnv *env, std::string *why) {
    const char *path = getenv("TARN_DAEMON_STATE");
    if (path == nullptr || path[0] == '\0') {
        *why = "TARN_DAEMON_STATE is not set (run the tests through ctest)";
        return false;
    }
    std::map<std::string, std::string> kv;
    if (!read_pairs(path, &kv)) {
        *why = std::string("cannot read ") + path + " (did the daemon.start fixture run?)";
        return false;
    }
    static const char *const kNeeded[] = {
        "TARN_DAEMON_URL", "TARN_DAEMON_SECRET", "TARN_DAEMON_PID",   "TARN_HTTP_BASE",
        "TARN_HTTPS_BASE", "TARN_TLS_CA",        "TARN_CLOSED_BASE",  "TARN_DOWNLOAD_DIR",
        "TARN_SERVE_DIR",  "TARN_PAYLOAD_NAME",  "TARN_PAYLOAD_SIZE",
    };
    for (const char *k : kNeeded) {
        // operator[] inserts an empty string for an absent key, so a missing key and KEY= are
        // refused alike.
        if (kv[k].empty()) {
            *why = std::string(path) + " lacks " + k;
            return false;
        }
    }
    env->url = kv["TARN_DAEMON_URL"];
    env->secret = kv["TARN_DAEMON_SECRET"];
    env->pid = strtol(kv["TARN_DAEMON_PID"].c_str(), nullptr, 10);
    env->http_base = kv["TARN_HTTP_BASE"];
    env->https_base = kv["TARN_HTTPS_BASE"];
    env->tls_ca = kv["TARN_TLS_CA"];
    env->closed_base = kv["TARN_CLOSED_BASE"];
    env->download_dir = kv["TARN_DOWNLOAD_DIR"];
    env->serve_dir = kv["TARN_SERVE_DIR"];
    env->payload_name = kv["TARN_PAYLOAD_NAME"];
    env->payload_size = strtoull(kv["TARN_PAYLOAD_SIZE"].c_str(), nullptr, 10);
    return true;
}
