// The 1.2 push state of a client (push.cpp): what the refresh of
// refresh.cpp reads of it and commits into it. Every function here is
// called with the client's short lock held.
#ifndef TARN_PUSH_H
#define TARN_PUSH_H

#include <stdint.h>

struct tarn_client;
struct tarn_event_baseline;
struct tarn_push_state;
struct tarn_snapshot_builder;

// c's push state, made on first use; null when memory runs out.
tarn_push_state *tarn_push_of(tarn_client *c);

// The baseline of what the application has been told, by any route.
tarn_event_baseline *tarn_push_baseline(tarn_push_state *p);

// Notifications taken so far: a refresh notes it as it begins, so that a
// notification counted later is newer than that refresh's answer.
uint64_t tarn_push_count(const tarn_push_state *p);

// Appends the fed events no snapshot has carried yet to b, in their order,
// and says whether any were dropped since the last snapshot. Returns TARN_OK
// or the builder's TARN_ENOMEM.
int32_t tarn_push_add_fed(tarn_snapshot_builder *b, const tarn_push_state *p, bool *dropped);

// A snapshot carrying the fed events was committed: they are told.
void tarn_push_delivered(tarn_push_state *p);

#endif  // TARN_PUSH_H
