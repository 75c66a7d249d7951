// The Java constants that mirror the library's, held against tarn.h when
// this file compiles: the #defines come from org_tarn_Native.h, which javac
// -h writes from Native.java. The operation numbers are checked beside
// their enums (operations.cpp, values.cpp), the event kinds in events.cpp.

#include "org_tarn_Native.h"
#include "tarn.h"

// TarnException's status codes.
static_assert(org_tarn_Native_OK == TARN_OK, "TarnException: TARN_OK");
static_assert(org_tarn_Native_ETRANSPORT == TARN_ETRANSPORT, "TarnException.ETRANSPORT");
static_assert(org_tarn_Native_EHTTP == TARN_EHTTP, "TarnException.EHTTP");
static_assert(org_tarn_Native_ERPC == TARN_ERPC, "TarnException.ERPC");
static_assert(org_tarn_Native_EPROTO == TARN_EPROTO, "TarnException.EPROTO");
static_assert(org_tarn_Native_EAUTH == TARN_EAUTH, "TarnException.EAUTH");
static_assert(org_tarn_Native_ENOTFOUND == TARN_ENOTFOUND, "TarnException.ENOTFOUND");
static_assert(org_tarn_Native_EREFUSED == TARN_EREFUSED, "TarnException.EREFUSED");
static_assert(org_tarn_Native_ENOIO == TARN_ENOIO, "TarnException.ENOIO");
static_assert(org_tarn_Native_EUNKNOWN == TARN_EUNKNOWN, "TarnException.EUNKNOWN");
static_assert(org_tarn_Native_EINVAL == TARN_EINVAL, "TarnException.EINVAL");
static_assert(org_tarn_Native_ENOMEM == TARN_ENOMEM, "TarnException.ENOMEM");
static_assert(org_tarn_Native_ENOESTIMATE == TARN_ENOESTIMATE, "TarnException.ENOESTIMATE");

// HostResult's codes are the host handler's.
static_assert(org_tarn_Native_HOST_OK == MIVEL_OK, "HostResult.OK");
static_assert(org_tarn_Native_HOST_EAUTH == MIVEL_EAUTH, "HostResult.EAUTH");
static_assert(org_tarn_Native_HOST_ENOTFOUND == MIVEL_ENOTFOUND, "HostResult.ENOTFOUND");
static_assert(org_tarn_Native_HOST_ERATELIMIT == MIVEL_ERATELIMIT, "HostResult.ERATELIMIT");
static_assert(org_tarn_Native_HOST_EUNAVAILABLE == MIVEL_EUNAVAILABLE, "HostResult.EUNAVAILABLE");
static_assert(org_tarn_Native_HOST_EFAILED == MIVEL_EFAILED, "HostResult.EFAILED");
static_assert(org_tarn_Native_HOST_EUNSUPPORTED == MIVEL_EUNSUPPORTED, "HostResult.EUNSUPPORTED");
static_assert(org_tarn_Native_HOST_EINVAL == MIVEL_EINVAL, "HostResult.EINVAL");
static_assert(org_tarn_Native_HOST_ENOSPACE == MIVEL_ENOSPACE, "HostResult.ENOSPACE");

// The client listings pass Native.LIST_* to tarn_client_list as they are.
static_assert(org_tarn_Native_LIST_ACTIVE == TARN_LIST_ACTIVE, "Native.LIST_ACTIVE");
static_assert(org_tarn_Native_LIST_WAITING == TARN_LIST_WAITING, "Native.LIST_WAITING");
static_assert(org_tarn_Native_LIST_STOPPED == TARN_LIST_STOPPED, "Native.LIST_STOPPED");
static_assert(org_tarn_Native_LIST_STATUS == TARN_LIST_STATUS, "Native.LIST_STATUS");

// Refresh reads the snapshot's flags by Native.SNAP_*.
static_assert(org_tarn_Native_SNAP_WAITING_CUT == TARN_SNAP_WAITING_CUT, "Native.SNAP_WAITING_CUT");
static_assert(org_tarn_Native_SNAP_STOPPED_CUT == TARN_SNAP_STOPPED_CUT, "Native.SNAP_STOPPED_CUT");
static_assert(org_tarn_Native_SNAP_RESTARTED == TARN_SNAP_RESTARTED, "Native.SNAP_RESTARTED");
static_assert(org_tarn_Native_SNAP_TASKS_CAPPED == TARN_SNAP_TASKS_CAPPED,
              "Native.SNAP_TASKS_CAPPED");
static_assert(org_tarn_Native_SNAP_FILES_CAPPED == TARN_SNAP_FILES_CAPPED,
              "Native.SNAP_FILES_CAPPED");
static_assert(org_tarn_Native_SNAP_EVENTS_DROPPED == TARN_SNAP_EVENTS_DROPPED,
              "Native.SNAP_EVENTS_DROPPED");

// A client's changePosition passes Native.POS_* to tarn_client_change_position.
static_assert(org_tarn_Native_POS_SET == TARN_POS_SET, "Native.POS_SET");
static_assert(org_tarn_Native_POS_CUR == TARN_POS_CUR, "Native.POS_CUR");
static_assert(org_tarn_Native_POS_END == TARN_POS_END, "Native.POS_END");
