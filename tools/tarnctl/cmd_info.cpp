// Commands that print a daemon answer read as JSON: version, stat and the
// option listings. Each makes one request and reads its result text.
#include <stdlib.h>
#include <string.h>

#include "tarn.h"
#include "tarnctl.h"
#include "yyjson.h"

namespace {

// The result text of the last exchange, parsed, when it is a JSON object
// (*root set to it); NULL otherwise, with nothing left to free.
yyjson_doc *parse_result_object(yyjson_val **root) {
    const char *text = tarn_result_json();
    yyjson_doc *doc = yyjson_read(text, strlen(text), 0);
    *root = yyjson_doc_get_root(doc);
    if (yyjson_is_obj(*root)) return doc;
    yyjson_doc_free(doc);
    return nullptr;
}

const char *member_text(yyjson_val *obj, const char *key) {
    const char *s = yyjson_get_str(yyjson_obj_get(obj, key));
    return s != nullptr ? s : "";
}

uint64_t member_number(yyjson_val *obj, const char *key) {
    return strtoull(member_text(obj, key), nullptr, 10);
}

int malformed() {
    fprintf(stderr, "tarnctl: %s: the daemon's answer is not the expected JSON object\n",
            tarn_strerror(TARN_EPROTO));
    return kExitFailed;
}

// One KEY=VALUE line for each member of the result object.
int print_option_lines() {
    yyjson_val *root = nullptr;
    yyjson_doc *doc = parse_result_object(&root);
    if (doc == nullptr) return malformed();
    size_t idx, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(root, idx, max, key, val) {
        const char *v = yyjson_get_str(val);
        printf("%s=%s\n", yyjson_get_str(key), v != nullptr ? v : "");
    }
    yyjson_doc_free(doc);
    return kExitOk;
}

}  // namespace

int cmd_version(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 0, 0, 0)) return rc;
    int32_t st = tarn_get_version();
    if (st != TARN_OK) return fail_status(st);
    yyjson_val *root = nullptr;
    yyjson_doc *doc = parse_result_object(&root);
    if (doc == nullptr) return malformed();
    printf("aria2 %s\n", member_text(root, "version"));
    yyjson_val *features = yyjson_obj_get(root, "enabledFeatures");
    if (yyjson_is_arr(features)) {
        fputs("features:", stdout);
        size_t idx, max;
        yyjson_val *f;
        yyjson_arr_foreach(features, idx, max, f) {
            printf("%s %s", idx == 0 ? "" : ",",
                   yyjson_get_str(f) != nullptr ? yyjson_get_str(f) : "?");
        }
        fputc('\n', stdout);
    }
    printf("tarn %s\n", tarn_version());
    yyjson_doc_free(doc);
    return kExitOk;
}

int cmd_stat(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 0, 0, 0)) return rc;
    int32_t st = tarn_get_global_stat();
    if (st != TARN_OK) return fail_status(st);
    yyjson_val *root = nullptr;
    yyjson_doc *doc = parse_result_object(&root);
    if (doc == nullptr) return malformed();
    printf("download speed  %s\n", human_speed(member_number(root, "downloadSpeed")).c_str());
    printf("upload speed    %s\n", human_speed(member_number(root, "uploadSpeed")).c_str());
    printf("active          %llu\n",
           static_cast<unsigned long long>(member_number(root, "numActive")));
    printf("waiting         %llu\n",
           static_cast<unsigned long long>(member_number(root, "numWaiting")));
    printf("stopped         %llu (%llu since start)\n",
           static_cast<unsigned long long>(member_number(root, "numStopped")),
           static_cast<unsigned long long>(member_number(root, "numStoppedTotal")));
    yyjson_doc_free(doc);
    return kExitOk;
}

int cmd_options(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 1, 1, 1)) return rc;
    int32_t st = tarn_get_option(args.at(0).c_str());
    if (st != TARN_OK) return fail_status(st);
    return print_option_lines();
}

int cmd_global_options(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 0, 0, 0)) return rc;
    int32_t st = tarn_get_global_option();
    if (st != TARN_OK) return fail_status(st);
    return print_option_lines();
}
