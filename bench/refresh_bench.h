// The refresh figures of the benchmark report (refresh.cpp).
#ifndef TARN_REFRESH_BENCH_H
#define TARN_REFRESH_BENCH_H

struct RefreshFigures {
    int tasks = 0;
    int vanished = 0;              // tasks asked about in the second request
    double steady_ns = 0;          // a refresh whose lists come back in the same order
    double reordered_ns = 0;       // the same tasks in another order
    double vanished_ns = 0;        // a refresh with a second request
    double fewer_ns = 0;           // the same lists without one (nothing vanished)
    double diff_steady_ns = 0;     // the diff alone, same order
    double diff_reordered_ns = 0;  // the diff alone, another order
    double diff_read_ns = 0;       // reading each task's GID and state from a cold answer
    double beside_listing_ns = 0;  // a steady refresh, timed in turns with:
    double listing_ns = 0;         // a plain listing of the same tasks
    bool ok = false;
};

// Times the refresh in this process; one round each with quick.
RefreshFigures refresh_figures(bool quick);

// Notifications fed into a 1.2 client: n distinct GIDs fed one after the
// other (each a paused download), then the refresh that reports them, with
// 100 waiting tasks listed and the rest behind the cut.
struct FeedFigures {
    static constexpr int kSizes = 3;
    int n[kSizes] = {25000, 50000, 100000};
    double feed_ns[kSizes] = {};     // all n feeds
    double refresh_ns[kSizes] = {};  // the refresh after them
    double settled_ns[kSizes] = {};  // a refresh once every fed GID was asked about
    int events[kSizes] = {};         // events that refresh carried
    bool dropped[kSizes] = {};       // TARN_SNAP_EVENTS_DROPPED on it
    bool ok = false;
};

// Times the feeds in this process; one round each with quick.
FeedFigures feed_figures(bool quick);

#endif  // TARN_REFRESH_BENCH_H
