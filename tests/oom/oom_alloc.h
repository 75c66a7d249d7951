// Control of the test binary's allocator: a one-shot countdown that fails
// the k-th allocation after arming, and a ledger of live blocks that shows
// whether a sequence of calls returned everything it took.
#ifndef TARN_OOM_ALLOC_H
#define TARN_OOM_ALLOC_H

#include "tarn.h"

namespace oom {

// Fails the k-th allocation (malloc, calloc or realloc; k >= 1) from now on.
// Only that one fails; later ones succeed again.
void arm(long k);
// Stops failing. Returns the number of allocations seen since arm().
long disarm();
// True when the armed failure was delivered.
bool fired();

// While the ledger is on, successful allocations add one live block and
// frees take one away. Keep it off while the test itself allocates.
void ledger(bool on);
long live_blocks();
void reset_ledger();

// A transport whose own texts bypass the countdown and the ledger, so that
// only the library's allocations can fail: each post answers HTTP 200 with
// the text in g_answer, or fails as a transport error while it is null.
extern const char *g_answer;
extern const tarn_io k_immune;

}  // namespace oom

#endif  // TARN_OOM_ALLOC_H
