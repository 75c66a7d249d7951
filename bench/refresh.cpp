// The one-request refresh of a 10k-task screen: its client time, the share
// of it the event diff takes (timed on its own over a baseline of this
// file, with the same lists), and the cost of a refresh whose previous
// tasks partly vanished behind a cut list, which asks the daemon about
// them in a second multicall. Everything runs over a transport of this
// file that answers from memory, so no daemon time is in the figures.
#include "refresh_bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarn.h"
#include "tarn_core.h"

namespace {

constexpr int kTasks = 10000;
constexpr const char *kEndpoint = "http://127.0.0.1:6800/jsonrpc";

double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The fastest round: these figures are compared with each other (the
// diff's share of a refresh), and on a shared machine the other rounds
// mostly measure the neighbours.
double fastest(const std::vector<double> &v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

std::string task(int i) {
    char gid[17];
    snprintf(gid, sizeof gid, "%016x", 0x2089b05eu + static_cast<unsigned>(i));
    std::string s = R"({"completedLength":"0","connections":"0","dir":"\/downloads",)";
    s += R"("downloadSpeed":"0","files":[{"completedLength":"0","index":"1","length":"50000000",)";
    s += R"("path":"\/downloads\/file-)" + std::to_string(i) + R"(.iso","selected":"true"}],)";
    s += R"("gid":")";
    s += gid;
    s += R"(","status":"paused","totalLength":"50000000","uploadSpeed":"0"})";
    return s;
}

// A refresh answer with the tasks of order (indices) waiting; num_waiting
// is what the figures count.
std::string answer(const std::vector<int> &order, int num_waiting) {
    std::string s = R"({"jsonrpc":"2.0","result":[[{"downloadSpeed":"0","uploadSpeed":"0",)";
    s += R"("numActive":"0","numWaiting":")" + std::to_string(num_waiting) +
         R"(","numStopped":"0"}],[[]],[[)";
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0) s += ',';
        s += task(order[k]);
    }
    s += R"(]],[[]],[{"sessionId":"0123456789abcdef"}]]})";
    return s;
}

// The transport: the refresh answer, for the multicall of tellStatus an
// answer of as many paused tasks as it asks about, and for a plain listing
// the refresh's tasks as one list.
const std::string *g_refresh_answer;
std::string g_status_answer;
std::string g_listing_answer;

int32_t post(void *, const char *, const char *body, const char *, char **response, int64_t *http,
             char **) {
    const std::string &a = strstr(body, "aria2.tellStatus") != nullptr   ? g_status_answer
                           : strstr(body, "system.multicall") == nullptr ? g_listing_answer
                                                                         : *g_refresh_answer;
    *response = static_cast<char *>(malloc(a.size() + 1));
    if (*response == nullptr) return -1;
    memcpy(*response, a.c_str(), a.size() + 1);
    *http = 200;
    return 0;
}

void release(void *, char *text) {
    free(text);
}

const tarn_io k_io = {/*user*/ nullptr, /*get*/ nullptr, /*post*/ post, /*free*/ release};

// Client time of a refresh that alternates between the answers a and b
// (only b's refreshes timed when only_b, else both).
double time_refreshes(const std::string &a, const std::string &b, int rounds, bool only_b,
                      bool *ok) {
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        for (const std::string *x : {&a, &b}) {
            g_refresh_answer = x;
            double t0 = now_ns();
            if (tarn_refresh(kTasks, 100) != TARN_OK) *ok = false;
            double t1 = now_ns();
            if (!only_b || x == &b) t.push_back(t1 - t0);
        }
    }
    return fastest(t);
}

// The three lists of a refresh answer.
void lists_of(yyjson_doc *d, yyjson_val *out[3]) {
    yyjson_val *res = yyjson_obj_get(yyjson_doc_get_root(d), "result");
    for (size_t i = 0; i < 3; ++i) out[i] = yyjson_arr_get_first(yyjson_arr_get(res, i + 1));
}

// Reads each listed task's GID and state, as the refresh's cache fill does.
std::vector<tarn_event_seen> read_lists(yyjson_val *const lists[3]) {
    size_t cap = 0;
    for (size_t l = 0; l < 3; ++l) cap += yyjson_arr_size(lists[l]);
    std::vector<tarn_event_seen> seen(cap);
    size_t n = 0;
    for (uint8_t l = 0; l < 3; ++l) {
        yyjson_arr_iter it = yyjson_arr_iter_with(lists[l]);
        yyjson_val *task;
        while ((task = yyjson_arr_iter_next(&it)) != nullptr)
            if (tarn_event_read_task(task, &seen[n])) seen[n++].list = l;
    }
    seen.resize(n);
    return seen;
}

// Time of the diff alone, from one set of lists to another, over a
// baseline of its own, as the refresh runs it: the cache fill reads each
// task's GID and state from the members it finds anyway (untimed here: it
// is in the fill, and the refresh against a listing shows what it adds),
// then the diff matches them and applies the table (timed).
double time_diff(const std::string &from, const std::string &to, int rounds, bool *ok) {
    yyjson_doc *d1 = yyjson_read(from.c_str(), from.size(), 0);
    yyjson_val *l1[3], *l2[3];
    lists_of(d1, l1);
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        tarn_event_baseline base = {};
        tarn_event_pending p;
        tarn_event_pending_init(&p);
        if (tarn_event_prepare(&base, l1, false, false, "s", &p) != 0) *ok = false;
        tarn_event_commit(&base, &p);
        yyjson_doc *d2 = yyjson_read(to.c_str(), to.size(), 0);
        lists_of(d2, l2);
        std::vector<tarn_event_seen> seen = read_lists(l2);
        auto *tasks = static_cast<tarn_event_seen *>(malloc(seen.size() * sizeof seen[0]));
        if (tasks != nullptr) memcpy(tasks, seen.data(), seen.size() * sizeof seen[0]);
        double t0 = now_ns();
        if (tasks == nullptr ||
            tarn_event_prepare_read(&base, tasks, seen.size(), false, false, "s", &p) != 0 ||
            tarn_event_finish(&base, &p) != 0)
            *ok = false;
        tarn_event_commit(&base, &p);
        t.push_back(now_ns() - t0);
        yyjson_doc_free(d2);
        tarn_event_pending_free(&p);
        free(base.last.tasks);
        free(base.events);
    }
    yyjson_doc_free(d1);
    return fastest(t);
}

// Time of reading each task's GID and state from an answer parsed just
// before (untimed), which walks the members of every task once from cold
// caches: what the diff of either refresh did before it read them from the
// fill of its cache or snapshot, and still does for lists past the task cap.
double time_read(const std::string &answer_text, int rounds) {
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        yyjson_doc *d = yyjson_read(answer_text.c_str(), answer_text.size(), 0);
        yyjson_val *l[3];
        lists_of(d, l);
        double t0 = now_ns();
        std::vector<tarn_event_seen> seen = read_lists(l);
        t.push_back(now_ns() - t0);
        yyjson_doc_free(d);
    }
    return fastest(t);
}

// Client time of a refresh and of a plain listing of the same tasks
// (aria2.tellWaiting, the same task objects), in turns: what the refresh
// costs beyond filling the cache, its four other calls and the multicall
// around them included.
void time_against_listing(const std::string &refresh_answer, int rounds, double *refresh_ns,
                          double *listing_ns, bool *ok) {
    std::vector<double> tr, tl;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now_ns();
        if (tarn_tell_waiting(0, kTasks) != TARN_OK) *ok = false;
        double t1 = now_ns();
        g_refresh_answer = &refresh_answer;
        if (tarn_refresh(kTasks, 100) != TARN_OK) *ok = false;
        double t2 = now_ns();
        tl.push_back(t1 - t0);
        tr.push_back(t2 - t1);
    }
    *refresh_ns = fastest(tr);
    *listing_ns = fastest(tl);
}

}  // namespace

RefreshFigures refresh_figures(bool quick) {
    RefreshFigures f;
    const int rounds = quick ? 1 : 15;
    std::vector<int> same(kTasks), reordered(kTasks);
    for (int i = 0; i < kTasks; ++i) same[static_cast<size_t>(i)] = i;
    reordered = same;
    std::reverse(reordered.begin(), reordered.end());
    const std::string steady = answer(same, kTasks);
    const std::string moved = answer(reordered, kTasks);
    // The same screen with the last 100 tasks pushed beyond a cut list:
    // asked about, and still paused, so no event.
    std::vector<int> fewer(same.begin(), same.end() - 100);
    const std::string hidden = answer(fewer, kTasks);
    g_status_answer = R"({"jsonrpc":"2.0","result":[)";
    for (int k = 0; k < 100; ++k) g_status_answer += (k > 0 ? ",[" : "[") + task(k) + "]";
    g_status_answer += "]}";

    g_listing_answer = R"({"jsonrpc":"2.0","result":[)";
    for (int k = 0; k < kTasks; ++k) g_listing_answer += (k > 0 ? "," : "") + task(k);
    g_listing_answer += "]}";

    tarn_set_io(&k_io);
    tarn_set_endpoint(kEndpoint);
    bool ok = true;
    // The figures are taken in turns, a few rounds of each at a time: the
    // diff's share compares two of them, and on a shared machine figures
    // taken one after the other would compare two different loads.
    const int turns = quick ? 1 : 5, per_turn = rounds / turns;
    auto keep = [](double *best, double t) {
        if (*best == 0 || t < *best) *best = t;
    };
    for (int turn = 0; turn < turns; ++turn) {
        keep(&f.steady_ns, time_refreshes(steady, steady, per_turn, false, &ok));
        keep(&f.diff_steady_ns, time_diff(steady, steady, per_turn, &ok));
        keep(&f.reordered_ns, time_refreshes(steady, moved, per_turn, false, &ok));
        keep(&f.diff_reordered_ns, time_diff(steady, moved, per_turn, &ok));
        keep(&f.diff_read_ns, time_read(steady, per_turn));
        keep(&f.vanished_ns, time_refreshes(steady, hidden, per_turn, true, &ok));
        keep(&f.fewer_ns, time_refreshes(hidden, hidden, per_turn, false, &ok));
        double rn = 0, ln = 0;
        time_against_listing(steady, quick ? 2 : 10 * per_turn, &rn, &ln, &ok);
        keep(&f.beside_listing_ns, rn);
        keep(&f.listing_ns, ln);
    }
    f.tasks = kTasks;
    f.vanished = 100;
    f.ok = ok;
    tarn_set_io(nullptr);
    return f;
}

namespace {

// The daemon of the feed figures: 100 paused tasks listed of waiting
// (numWaiting counts them all), and for a multicall of aria2.tellStatus as
// many paused tasks as it asks about.
std::string g_fed_answer;
int g_fed_asks;  // multicalls of aria2.tellStatus answered

int32_t fed_post(void *, const char *, const char *body, const char *, char **response,
                 int64_t *http, char **) {
    std::string a;
    if (strstr(body, "aria2.tellStatus") == nullptr) {
        a = g_fed_answer;
    } else {
        ++g_fed_asks;
        a = R"({"jsonrpc":"2.0","result":[)";
        size_t k = 0;
        for (const char *p = strstr(body, "aria2.tellStatus"); p != nullptr;
             p = strstr(p + 1, "aria2.tellStatus"))
            a += std::string(k++ > 0 ? "," : "") + R"([{"status":"paused"}])";
        a += "]}";
    }
    *response = static_cast<char *>(malloc(a.size() + 1));
    if (*response == nullptr) return -1;
    memcpy(*response, a.c_str(), a.size() + 1);
    *http = 200;
    return 0;
}

const tarn_io k_fed_io = {/*user*/ nullptr, /*get*/ nullptr, /*post*/ fed_post,
                          /*free*/ release};

}  // namespace

FeedFigures feed_figures(bool quick) {
    FeedFigures f;
    bool ok = true;
    const int rounds = quick ? 1 : 3;
    for (int s = 0; s < FeedFigures::kSizes; ++s) {
        int n = quick ? f.n[s] / 100 : f.n[s];
        f.n[s] = n;
        std::vector<int> listed(100);
        for (int i = 0; i < 100; ++i) listed[static_cast<size_t>(i)] = i;
        g_fed_answer = answer(listed, n);
        std::vector<std::string> notes;
        for (int i = 0; i < n; ++i) {
            char gid[17];
            snprintf(gid, sizeof gid, "%016x", 0x2089b05eu + static_cast<unsigned>(i));
            notes.push_back(std::string(R"({"jsonrpc":"2.0","method":"aria2.onDownloadPause",)") +
                            R"("params":[{"gid":")" + gid + R"("}]})");
        }
        double best_feed = 0, best_refresh = 0, best_settled = 0;
        for (int r = 0; r < rounds; ++r) {
            tarn_client *c = tarn_client_new();
            tarn_client_set_io(c, &k_fed_io);
            tarn_client_set_endpoint(c, kEndpoint);
            tarn_snapshot *snap = nullptr;
            if (tarn_client_refresh(c, 100, 100, &snap) != TARN_OK) ok = false;  // the baseline
            tarn_snapshot_free(snap);
            double t0 = now_ns();
            for (const std::string &t : notes)
                if (tarn_client_feed(c, t.data(), t.size()) != TARN_OK) ok = false;
            double t1 = now_ns();
            if (tarn_client_refresh(c, 100, 100, &snap) != TARN_OK) ok = false;
            double t2 = now_ns();
            f.events[s] = tarn_snapshot_event_count(snap);
            f.dropped[s] = (tarn_snapshot_flags(snap) & TARN_SNAP_EVENTS_DROPPED) != 0;
            tarn_snapshot_free(snap);
            // Then until every GID behind the cut was asked about once: the
            // steady refresh keeps them, asking nothing.
            for (int asks = -1, k = 0; asks != g_fed_asks && k < 200; ++k) {
                asks = g_fed_asks;
                if (tarn_client_refresh(c, 100, 100, &snap) != TARN_OK) ok = false;
                tarn_snapshot_free(snap);
            }
            for (int k = 0; k < 3; ++k) {
                double t3 = now_ns();
                if (tarn_client_refresh(c, 100, 100, &snap) != TARN_OK) ok = false;
                double t4 = now_ns();
                tarn_snapshot_free(snap);
                if (best_settled == 0 || t4 - t3 < best_settled) best_settled = t4 - t3;
            }
            tarn_client_free(c);
            if (best_feed == 0 || t1 - t0 < best_feed) best_feed = t1 - t0;
            if (best_refresh == 0 || t2 - t1 < best_refresh) best_refresh = t2 - t1;
        }
        f.feed_ns[s] = best_feed;
        f.refresh_ns[s] = best_refresh;
        f.settled_ns[s] = best_settled;
    }
    f.ok = ok;
    return f;
}
