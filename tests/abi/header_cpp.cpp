// The public header must compile as C++ on its own, with C linkage.
#include "tarn.h"

// Repeats the signature checks at compile time through static_cast inside static_assert. The probe
// function covers what needs an object or a value, while the assertions stand at namespace scope
// and need no call.
int tarn_header_cpp_probe();
int tarn_header_cpp_probe() {
    // nullptr converts to pointers but not to integers, so each of the four members must be a
    // pointer.
    tarn_io io = {nullptr, nullptr, nullptr, nullptr};
    (void)io;
    // The quotient is the slot count, 6 under the assertion below; the cast turns size_t into int.
    return TARN_OK + MIVEL_OK + static_cast<int>(sizeof(mivel_handler) / sizeof(void *));
}
// With 8-byte pointers this means 48 bytes, so adding or dropping a slot stops the build.
static_assert(sizeof(mivel_handler) == 6 * sizeof(void *), "six pointer-sized slots");
using FeedNews = int32_t (*)(tarn_client *, const char *, size_t, int32_t *);
// The cast does the checking: it compiles only if the function has exactly this type. The sizeof
// operand is never evaluated, so nothing is called.
static_assert(sizeof(static_cast<FeedNews>(tarn_client_feed_news)) == sizeof(void *),
              "the 1.3 call keeps its signature");
using Name = const char *(*)(int32_t);
static_assert(sizeof(static_cast<Name>(tarn_event_name)) == sizeof(void *) &&
                  sizeof(static_cast<Name>(tarn_snapshot_flag_name)) == sizeof(void *) &&
                  sizeof(static_cast<Name>(tarn_stat_key)) == sizeof(void *),
              "the 1.3 names keep their signatures");
using Uri = int32_t (*)(tarn_client *, const char *, int32_t, const char *const *, int32_t,
                        const char *const *, int32_t, int32_t, int32_t *, int32_t *);
using Position = int32_t (*)(tarn_client *, const char *, int32_t, int32_t, int64_t *);
using CallCopy = int32_t (*)(tarn_client *, const char *, const char *, char **, size_t *);
static_assert(sizeof(static_cast<Uri>(tarn_client_change_uri)) == sizeof(void *) &&
                  sizeof(static_cast<Position>(tarn_client_change_position)) == sizeof(void *) &&
                  sizeof(static_cast<CallCopy>(tarn_client_call_copy)) == sizeof(void *),
              "the 1.3 control calls keep their signatures");
using BaselineSave = int32_t (*)(tarn_client *, void *, size_t, size_t *);
using BaselineRestore = int32_t (*)(tarn_client *, const void *, size_t);
// Save writes through void *, whereas restore reads through const void *.
static_assert(sizeof(static_cast<BaselineSave>(tarn_client_baseline_save)) == sizeof(void *) &&
                  sizeof(static_cast<BaselineRestore>(tarn_client_baseline_restore)) ==
                      sizeof(void *),
              "the 1.3 baseline calls keep their signatures");
