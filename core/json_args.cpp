// The library's one strict JSON reader, and the arguments that arrive as
// JSON text (a parameter list, an options object): read strictly and judged
// before anything is built, with a last-error text that says what was
// wrong, so that a caller's typo never reaches the daemon. Nothing here
// builds or sends a request.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tarn_core.h"

yyjson_doc *tarn_json_read(const char *text, size_t len, bool big_numbers_as_text,
                           yyjson_read_err *err, const yyjson_alc *alc) {
    // Standard JSON only: no reader flag that relaxes it (comments, trailing
    // commas, NaN). Without YYJSON_READ_INSITU the reader never writes into
    // text, so the cast only satisfies its signature.
    yyjson_read_flag flags = big_numbers_as_text ? YYJSON_READ_BIGNUM_AS_RAW : 0;
    return yyjson_read_opts(const_cast<char *>(text), len, flags, alc, err);
}

void tarn_arg_error(tarn_client *c, const char *fmt, ...) {
    // Through the one formatting recorder, which masks before it cuts.
    va_list ap;
    va_start(ap, fmt);
    tarn_diag_vsetf(c, 0, fmt, ap);
    va_end(ap);
}

yyjson_doc *tarn_json_arg(tarn_client *c, const char *what, const char *text, int32_t *status) {
    yyjson_read_err err;
    // Strict standard JSON, and the reader leaves the text untouched. A
    // number that fits neither 64-bit integer nor a finite double is kept
    // as its text, so that it can be refused by name instead of being sent
    // as a real that is a different number.
    yyjson_doc *doc = tarn_json_read(text, strlen(text), true, &err);
    if (doc != nullptr) {
        // The values of a document lie one after the other from its root.
        yyjson_val *v = yyjson_doc_get_root(doc);
        size_t n = yyjson_doc_get_val_count(doc);
        for (size_t i = 0; i < n; ++i, ++v) {
            if (!yyjson_is_raw(v)) continue;
            tarn_arg_error(c, "%s: the number %.*s does not fit in 64 bits", what,
                           static_cast<int>(yyjson_get_len(v) > 64 ? 64 : yyjson_get_len(v)),
                           yyjson_get_raw(v));
            yyjson_doc_free(doc);
            *status = TARN_EINVAL;
            return nullptr;
        }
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
