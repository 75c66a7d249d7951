// Shared test helpers: readable status assertions, a scripted transport of
// the tests' own that records what it was sent and every release of a text
// it handed out, and the fake-transport set-up most tests start from.
#ifndef TARN_TEST_SUPPORT_H
#define TARN_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "status_name.h"
#include "tarn.h"

// Compares statuses by name and shows the last-error text on failure.
#define EXPECT_STATUS(expr, want)                                                              \
    do {                                                                                       \
        int32_t tarn_got_ = (expr);                                                            \
        EXPECT_EQ(std::string(tarn_err_name(tarn_got_)), std::string(tarn_err_name(want)))     \
            << #expr << " = " << tarn_got_ << "; last error: \"" << tarn_last_error() << "\""; \
    } while (0)

constexpr const char *kTestEndpoint = "http://127.0.0.1:6800/jsonrpc";

// Installs the library's scripted fake with no routes, and an endpoint.
inline void use_clean_fake() {
    tarn_use_fake();
    tarn_fake_reset();
    ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
}

// The "params" array of the fake's last request, as sent.
inline std::string sent_params() {
    std::string body = tarn_fake_last_body();
    size_t at = body.find(R"("params":)");
    if (at == std::string::npos) return "(no params)";
    return body.substr(at + 9, body.size() - (at + 9) - 1);
}

// A transport of the tests' own. Each post answers with the scripted values;
// every text it hands out is malloc'd and tracked, so a test can prove each
// was released exactly once through free (and never when free is null).
struct ScriptIO {
    int32_t rc = 0;
    int64_t http = 200;
    bool give_response = true;
    std::string response = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"OK\"}";
    bool give_error = false;
    std::string error = "refused";

    int posts = 0;
    std::string last_url, last_body, last_ct;
    std::map<void *, int> handed;  // text -> times released
    std::vector<void *> foreign_frees;

    tarn_io record{};

    explicit ScriptIO(bool with_free = true) {
        record.user = this;
        record.get = nullptr;
        record.post = &ScriptIO::post_cb;
        record.free = with_free ? &ScriptIO::free_cb : nullptr;
    }
    ScriptIO(const ScriptIO &) = delete;
    ScriptIO &operator=(const ScriptIO &) = delete;
    ~ScriptIO() {
        for (auto &kv : handed)
            if (kv.second == 0) std::free(kv.first);  // never released: ours
    }

    const tarn_io *io() const { return &record; }

    char *hand_out(const std::string &s) {
        char *p = static_cast<char *>(std::malloc(s.size() + 1));
        std::memcpy(p, s.c_str(), s.size() + 1);
        handed[p] = 0;
        return p;
    }
    // Every handed-out text was released exactly once.
    bool all_released_once() const {
        for (auto &kv : handed)
            if (kv.second != 1) return false;
        return foreign_frees.empty();
    }
    int releases() const {
        int n = 0;
        for (auto &kv : handed) n += kv.second;
        return n;
    }

    static int32_t post_cb(void *user, const char *url, const char *body, const char *ct,
                           char **response, int64_t *http, char **error) {
        auto *self = static_cast<ScriptIO *>(user);
        self->posts++;
        self->last_url = url ? url : "";
        self->last_body = body ? body : "";
        self->last_ct = ct ? ct : "";
        if (self->give_response) *response = self->hand_out(self->response);
        *http = self->http;
        if (self->give_error && error) *error = self->hand_out(self->error);
        return self->rc;
    }
    static void free_cb(void *user, char *text) {
        auto *self = static_cast<ScriptIO *>(user);
        auto it = self->handed.find(text);
        if (it == self->handed.end()) {
            self->foreign_frees.push_back(text);
            return;
        }
        if (it->second == 0) std::free(text);
        it->second++;
    }
};

#endif  // TARN_TEST_SUPPORT_H
