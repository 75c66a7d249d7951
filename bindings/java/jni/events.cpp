// Event kinds as they cross to Java. Every refresh of the binding, the
// static Tarn's included, is a client's (clients.cpp): its snapshot's tasks
// carry every field and every text whole.

#include "jni_common.h"
#include "org_tarn_Native.h"
#include "tarn.h"

namespace tarn_jni {

// The event kinds Java maps (Native.EVENT_*, Event.kindOf) are the
// library's.
static_assert(org_tarn_Native_EVENT_START == TARN_EVENT_START, "Native.EVENT_START");
static_assert(org_tarn_Native_EVENT_PAUSE == TARN_EVENT_PAUSE, "Native.EVENT_PAUSE");
static_assert(org_tarn_Native_EVENT_STOP == TARN_EVENT_STOP, "Native.EVENT_STOP");
static_assert(org_tarn_Native_EVENT_COMPLETE == TARN_EVENT_COMPLETE, "Native.EVENT_COMPLETE");
static_assert(org_tarn_Native_EVENT_ERROR == TARN_EVENT_ERROR, "Native.EVENT_ERROR");
static_assert(org_tarn_Native_EVENT_BT_COMPLETE == TARN_EVENT_BT_COMPLETE,
              "Native.EVENT_BT_COMPLETE");
static_assert(org_tarn_Native_EVENT_GONE == TARN_EVENT_GONE, "Native.EVENT_GONE");
static_assert(org_tarn_Native_EVENT_WAIT == TARN_EVENT_WAIT, "Native.EVENT_WAIT");

uint64_t event_number(int32_t kind) {
    return kind > 0 ? static_cast<uint64_t>(kind) : 0;
}

}  // namespace tarn_jni
