// Progress, time left and a file's "selected" flag: the one computation
// behind the 1.0/1.1 accessors and the snapshot readers, so the two faces
// never disagree about the same task. No state.
#include "snapshot.h"

namespace {

// One decimal digit of rest/total for rest < total: returns floor(10 * rest /
// total) and leaves 10 * rest mod total in rest. The product is never formed:
// rest is added ten times and reduced modulo total at each step, so no pair of
// 64-bit lengths overflows, on 32-bit targets as on 64-bit ones.
int32_t next_digit(uint64_t &rest, uint64_t total) {
    uint64_t acc = 0;
    int32_t digit = 0;
    for (int i = 0; i < 10; ++i) {
        if (acc >= total - rest) {  // acc + rest >= total
            acc -= total - rest;
            ++digit;
        } else {
            acc += rest;
        }
    }
    rest = acc;
    return digit;
}

}  // namespace

// Rounded down and exact: three decimal digits of completed / total.
int32_t tarn_progress_permille(uint64_t total, uint64_t completed) {
    if (total == 0) return completed != 0 ? 1000 : 0;  // size unknown yet
    if (completed >= total) return 1000;
    uint64_t rest = completed;
    int32_t result = 0;
    for (int i = 0; i < 3; ++i) result = result * 10 + next_digit(rest, total);
    return result;
}

int32_t tarn_eta_seconds(uint64_t total, uint64_t completed, uint64_t speed, uint64_t *seconds) {
    if (total == 0) return TARN_EPROTO;  // size not known yet
    if (completed >= total) {
        *seconds = 0;
        return TARN_OK;
    }
    if (speed == 0) return TARN_EPROTO;
    uint64_t left = total - completed;
    *seconds = left / speed + (left % speed != 0 ? 1 : 0);
    return TARN_OK;
}

bool tarn_selected_flag(yyjson_val *value, uint64_t *flag) {
    *flag = yyjson_is_true(value) || (yyjson_is_str(value) && yyjson_get_str(value)[0] == 't');
    if (yyjson_is_bool(value)) return true;
    return yyjson_equals_strn(value, "true", 4) || yyjson_equals_strn(value, "false", 5);
}
