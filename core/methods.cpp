// The daemon's methods this library knows to only read its state. One list:
// the write guard of tarn_call and the fake transport's count of writes
// both judge by it, so the two can never disagree.
#include <string.h>

#include "tarn_core.h"

namespace {

// A fixed list, not a pattern: a method this library does not know (a
// newer daemon's) may change state, so it counts as a write.
const char *const k_read_only[] = {
    "aria2.tellActive",     "aria2.tellWaiting",     "aria2.tellStopped",        "aria2.tellStatus",
    "aria2.getUris",        "aria2.getFiles",        "aria2.getPeers",           "aria2.getServers",
    "aria2.getOption",      "aria2.getGlobalOption", "aria2.getGlobalStat",      "aria2.getVersion",
    "aria2.getSessionInfo", "system.listMethods",    "system.listNotifications",
};

}  // namespace

bool tarn_method_read_only(const char *method, size_t len) {
    for (const char *m : k_read_only)
        if (strlen(m) == len && memcmp(method, m, len) == 0) return true;
    return false;
}
