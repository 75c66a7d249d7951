// When a buffer kept from one use to the next goes back to the system: the
// one rule of the parse allocator (exchange.cpp), the task cache's blocks
// (tasks.cpp), the snapshots' spare blocks and libtarn_curl's receive buffer.
// A buffer that stays small is always kept; a bigger one is kept while its
// uses fill at least a part of it (a big listing now and then keeps its
// buffer), and goes after a run of uses in a row that fill less (a screen
// that went back to small calls does not keep it). Header only, with no
// other include of the library's, so that libtarn_curl can use it too.
#ifndef TARN_GIVE_BACK_H
#define TARN_GIVE_BACK_H

#include <stddef.h>
#include <stdint.h>

struct tarn_give_back {
    size_t keep_always;  // a buffer of at most this many bytes is always kept
    size_t part;         // a use of at least held / part bytes fills it
    int32_t idle_limit;  // after this many uses in a row that do not, it goes
};

// The library's thresholds: 256 KiB, a quarter, sixteen uses.
constexpr tarn_give_back kTarnGiveBack = {256 * 1024, 4, 16};

// Whether a buffer is small or filled enough by a use of used bytes of the
// held ones that it is kept whatever came before.
constexpr bool tarn_give_back_keeps(const tarn_give_back &p, size_t held, size_t used) {
    return held <= p.keep_always || used >= held / p.part;
}

// Counts one use of used bytes of a kept buffer of held bytes in *idle (the
// uses in a row that did not fill it; reset by a use that does) and tells
// whether the buffer goes back now. The caller resets *idle when it gives
// the buffer back; one that cannot yet lets the count run on, so that the
// buffer goes at the next use it can.
inline bool tarn_give_back_due(const tarn_give_back &p, size_t held, size_t used, int32_t *idle) {
    if (tarn_give_back_keeps(p, held, used)) {
        *idle = 0;
        return false;
    }
    return ++*idle >= p.idle_limit;
}

#endif  // TARN_GIVE_BACK_H
