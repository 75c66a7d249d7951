// Commands that change options and queue positions; each arms writes
// because the user asked for the change.
#include <errno.h>
#include <stdlib.h>

#include "tarn.h"
#include "tarnctl.h"

namespace {

bool parse_position(const std::string &text, int32_t *out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool parse_how(const std::string &text, int32_t *out) {
    if (text == "set")
        *out = TARN_POS_SET;
    else if (text == "cur")
        *out = TARN_POS_CUR;
    else if (text == "end")
        *out = TARN_POS_END;
    else
        return false;
    return true;
}

}  // namespace

int cmd_change_option(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 3, 3, 2)) return rc;
    tarn_arm_writes(1);
    int32_t st = tarn_change_option(args.at(0).c_str(), args.at(1).c_str(), args.at(2).c_str());
    return st == TARN_OK ? kExitOk : fail_status(st);
}

int cmd_change_global_option(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 2, 2, 1)) return rc;
    tarn_arm_writes(1);
    int32_t st = tarn_change_global_option(args.at(0).c_str(), args.at(1).c_str());
    return st == TARN_OK ? kExitOk : fail_status(st);
}

int cmd_position(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 3, 3, 1)) return rc;
    int32_t pos = 0, how = 0;
    if (!parse_position(args.at(1), &pos))
        return fail_usage(&self, "POS must be a whole number, not %s", args.at(1).c_str());
    if (!parse_how(args.at(2), &how))
        return fail_usage(&self, "the third argument is set, cur or end, not %s",
                          args.at(2).c_str());
    tarn_arm_writes(1);
    int32_t st = tarn_change_position(args.at(0).c_str(), pos, how);
    if (st != TARN_OK) return fail_status(st);
    printf("%s\n", tarn_result_json());
    return kExitOk;
}
