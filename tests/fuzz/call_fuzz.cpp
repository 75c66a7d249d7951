// Fuzz target for the write guard of tarn_call: the input is a method name,
// a newline, and a parameter list as JSON text; writes stay disarmed. The
// transport judges every request it is handed by itself, from the bytes as
// posted (every member named "methodName" of every call of a multicall, at
// its whole length), and stops the run on any write: a guard that judged
// other bytes than it sent would let one through. The run must otherwise
// end in a status, never in a crash or a leak.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tarn.h"
#include "tarn_core.h"

namespace {

bool read_only(yyjson_val *name) {
    return yyjson_is_str(name) && tarn_method_read_only(yyjson_get_str(name), yyjson_get_len(name));
}

void fail(const char *why, const char *body) {
    fprintf(stderr, "call_fuzz: %s: %s\n", why, body);
    abort();
}

// Stops the run on a request that would change the daemon's state.
void judge(const char *body) {
    yyjson_doc *doc = yyjson_read(body, strlen(body), 0);
    if (doc == nullptr) fail("the request is not JSON", body);
    yyjson_val *root = yyjson_doc_get_root(doc);
    yyjson_val *method = yyjson_obj_get(root, "method");
    if (yyjson_equals_str(method, "system.multicall")) {
        yyjson_val *calls = yyjson_arr_get_first(yyjson_obj_get(root, "params"));
        yyjson_arr_iter it = yyjson_arr_iter_with(calls);
        yyjson_val *call;
        while ((call = yyjson_arr_iter_next(&it)) != nullptr) {
            yyjson_obj_iter members = yyjson_obj_iter_with(call);
            yyjson_val *key;
            while ((key = yyjson_obj_iter_next(&members)) != nullptr)
                if (yyjson_equals_str(key, "methodName") &&
                    !read_only(yyjson_obj_iter_get_val(key)))
                    fail("a write inside a multicall was sent unarmed", body);
        }
    } else if (!read_only(method)) {
        fail("a write was sent unarmed", body);
    }
    yyjson_doc_free(doc);
}

int32_t judge_post(void *, const char *, const char *body, const char *, char **response,
                   int64_t *http_status, char **) {
    judge(body);
    static const char k_ok[] = "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":\"OK\"}";
    char *text = static_cast<char *>(malloc(sizeof k_ok));
    if (text == nullptr) return -1;
    memcpy(text, k_ok, sizeof k_ok);
    *response = text;
    *http_status = 200;
    return 0;
}

void judge_free(void *, char *text) {
    free(text);
}

const tarn_io k_judge_io = {/*user*/ nullptr, /*get*/ nullptr, /*post*/ judge_post,
                            /*free*/ judge_free};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tarn_set_io(&k_judge_io);
    tarn_set_endpoint("http://127.0.0.1:6800/jsonrpc");
    tarn_set_token("fuzz-token");
    tarn_arm_writes(0);
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t nl = input.find('\n');
    std::string method = input.substr(0, nl);
    method = method.c_str();  // a C string ends at its first NUL
    if (nl == std::string::npos) {
        (void)tarn_call(method.c_str(), nullptr);
    } else {
        std::string params = input.substr(nl + 1);
        (void)tarn_call(method.c_str(), params.c_str());
    }
    (void)tarn_last_error();
    return 0;
}
