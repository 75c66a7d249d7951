// Arguments that arrive as JSON text (a parameter list, an options object):
// read strictly and judged before anything is built, with a last-error text
// that says what was wrong, so that a caller's typo never reaches the daemon.
// Nothing here builds or sends a request.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tarn_core.h"

void tarn_arg_error(tarn_client *c, const char *fmt, ...) {
    char msg[kErrCap];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    tarn_diag_set(c, 0, msg, "", 0);
}

yyjson_doc *tarn_json_arg(tarn_client *c, const char *what, const char *text, int32_t *status) {
    yyjson_read_err err;
    // Flags 0: strict standard JSON, and the reader leaves the text untouched.
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text), strlen(text), 0, nullptr, &err);
    if (doc != nullptr) {
        *status = TARN_OK;
        return doc;
    }
    if (err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) {
        *status = TARN_ENOMEM;
        return nullptr;
    }
    tarn_arg_error(c, "%s is not valid JSON: %s at byte %zu", what, err.msg, err.pos);
    *status = TARN_EINVAL;
    return nullptr;
}

int32_t tarn_options_check(tarn_client *c, const char *what, yyjson_val *options) {
    if (!yyjson_is_obj(options)) {
        tarn_arg_error(c, "%s is not a JSON object", what);
        return TARN_EINVAL;
    }
    yyjson_obj_iter it = yyjson_obj_iter_with(options);
    yyjson_val *key;
    while ((key = yyjson_obj_iter_next(&it)) != nullptr) {
        yyjson_val *value = yyjson_obj_iter_get_val(key);
        // The daemon reads every option as text and silently ignores a value
        // of any other type ("split":3 leaves the split unchanged), so such a
        // value is refused here rather than lost there. An array of texts is
        // how it takes an option given several times, such as "header".
        bool ok = yyjson_is_str(value);
        if (yyjson_is_arr(value)) {
            ok = true;
            yyjson_arr_iter items = yyjson_arr_iter_with(value);
            yyjson_val *item;
            while ((item = yyjson_arr_iter_next(&items)) != nullptr) ok = ok && yyjson_is_str(item);
        }
        if (!ok) {
            tarn_arg_error(
                c,
                "%s: the value of \"%s\" is not a string (the daemon takes every option as a "
                "string, or an array of strings)",
                what, yyjson_get_str(key));
            return TARN_EINVAL;
        }
    }
    return TARN_OK;
}
