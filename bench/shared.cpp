// One tarn_curl shared by eight clients on eight threads, against eight
// clients with a transport each, on the daemon of make bench-e2e (10,000
// paused downloads). A run starts eight threads, each with a client of its
// own set up and warmed (two calls: its connection open), lets them go
// together and counts the calls of all of them over the wall time until the
// last ends. Shared and own runs alternate, as many rounds as asked; a row
// gives the medians. The threads run on every core but the daemon's.
//
// The memory rows: in a process of its own, with one malloc arena for every
// thread (the allocator's books, mallinfo2, then see every thread's blocks),
// the heap a transport holds once its clients have made their calls and
// been freed (its handles, connections, receive buffers), then after
// tarn_curl_trim, against the heap before the transport was made (and
// after libcurl's process-wide state was).
#include "shared.h"

#include <malloc.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tarn.h"
#include "tarn_curl.h"

namespace {

constexpr int kThreads = 8;

enum SharedCall { kStat, kWait1k, kWait10k };

struct Shape {
    const char *name;
    SharedCall call;
    int calls;  // per thread and run
};

const Shape k_shapes[] = {
    {"getGlobalStat, 8 clients on 8 threads", kStat, 400},
    {"tellWaiting 1k, 8 clients on 8 threads", kWait1k, 20},
};

const Shape k_memory_shapes[] = {
    {"tellWaiting 10k, 1 client", kWait10k, 1},
    {"tellWaiting 10k, 8 clients on 8 threads", kWait10k, kThreads},
};

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double heap_in_use() {
    struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd);
}

class StartLine {
public:
    explicit StartLine(int n) : waiting_(n) {}
    void arrive() {
        std::unique_lock<std::mutex> lock(mu_);
        if (--waiting_ == 0) cv_.notify_all();
        cv_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_;
};

bool one_call(tarn_client *c, SharedCall call) {
    if (call == kStat) return tarn_client_call(c, "aria2.getGlobalStat", nullptr) == TARN_OK;
    tarn_snapshot *snap = nullptr;
    int32_t num = call == kWait1k ? 1000 : 10000;
    bool ok = tarn_client_list(c, TARN_LIST_WAITING, 0, num, nullptr, &snap) == TARN_OK;
    tarn_snapshot_free(snap);
    return ok;
}

tarn_client *new_client(const tarn_io *io, const std::string &url, const std::string &secret) {
    tarn_client *c = tarn_client_new();
    if (c == nullptr) return nullptr;
    if (tarn_client_set_io(c, io) != TARN_OK ||
        tarn_client_set_endpoint(c, url.c_str()) != TARN_OK ||
        tarn_client_set_token(c, secret.c_str()) != TARN_OK) {
        tarn_client_free(c);
        return nullptr;
    }
    return c;
}

// One run: calls a second of kThreads threads together, or -1 on a
// failure.
double run(const Shape &s, bool shared, const std::string &url, const std::string &secret,
           int calls) {
    tarn_curl *one = shared ? tarn_curl_new(nullptr, nullptr) : nullptr;
    if (shared && one == nullptr) return -1;
    std::mutex mu;
    bool ok = true;
    StartLine start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            tarn_curl *own = shared ? nullptr : tarn_curl_new(nullptr, nullptr);
            tarn_client *c = new_client(tarn_curl_io(shared ? one : own), url, secret);
            bool mine = c != nullptr && one_call(c, s.call) && one_call(c, s.call);
            start.arrive();
            for (int i = 0; i < calls && mine; ++i) mine = one_call(c, s.call);
            tarn_client_free(c);
            tarn_curl_free(own);
            if (!mine) {
                std::lock_guard<std::mutex> lock(mu);
                ok = false;
            }
        });
    start.arrive();
    double t0 = now_s();
    for (std::thread &th : threads) th.join();
    double t1 = now_s();
    tarn_curl_free(one);
    return ok ? kThreads * calls / (t1 - t0) : -1;
}

}  // namespace

std::vector<SharedRow> shared_rows(const std::string &url, const std::string &secret, bool quick,
                                   int rounds) {
    // Every core but the daemon's (the next one after this program's,
    // which the rest of the bench pins itself to).
    cpu_set_t was;
    sched_getaffinity(0, sizeof was, &was);
    cpu_set_t wide;
    CPU_ZERO(&wide);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    int here = sched_getcpu();
    int daemon_cpu = cores > 1 && here >= 0 ? static_cast<int>((here + 1) % cores) : -1;
    for (int i = 0; i < cores; ++i)
        if (i != daemon_cpu) CPU_SET(i, &wide);
    sched_setaffinity(0, sizeof wide, &wide);

    std::vector<SharedRow> rows;
    for (const Shape &s : k_shapes) {
        SharedRow row;
        row.name = s.name;
        row.ok = true;
        int calls = quick ? 2 : s.calls;
        std::vector<double> shared, own;
        for (int r = 0; r < (quick ? 1 : rounds) && row.ok; ++r) {
            double a = run(s, true, url, secret, calls);
            double b = run(s, false, url, secret, calls);
            row.ok = a > 0 && b > 0;
            shared.push_back(a);
            own.push_back(b);
        }
        row.shared_per_s = median(shared);
        row.own_per_s = median(own);
        rows.push_back(row);
        if (!row.ok) fprintf(stderr, "tarn_bench_e2e: %s failed\n", s.name);
    }
    sched_setaffinity(0, sizeof was, &was);
    return rows;
}

int shared_memory_child(int index, const std::string &url, const std::string &secret) {
    constexpr int kShapes = static_cast<int>(sizeof k_memory_shapes / sizeof k_memory_shapes[0]);
    if (index < 0 || index >= kShapes) return 2;
    const Shape &s = k_memory_shapes[index];
    mallopt(M_ARENA_MAX, 1);
    // libcurl's and the TLS library's process-wide state, made by the first
    // transport of a process, is not the transport's: a transport made
    // before the count keeps it.
    tarn_curl *first = tarn_curl_new(nullptr, nullptr);
    const double base = heap_in_use();
    tarn_curl *http = tarn_curl_new(nullptr, nullptr);
    if (http == nullptr) return 1;
    bool ok = true;
    std::mutex mu;
    std::vector<std::thread> threads;
    for (int t = 0; t < s.calls; ++t)
        threads.emplace_back([&] {
            tarn_client *c = new_client(tarn_curl_io(http), url, secret);
            bool mine = c != nullptr;
            for (int i = 0; i < 3 && mine; ++i) mine = one_call(c, s.call);
            tarn_client_free(c);
            std::lock_guard<std::mutex> lock(mu);
            ok = ok && mine;
        });
    for (std::thread &th : threads) th.join();
    const double held = heap_in_use() - base;
    ok = ok && tarn_curl_trim(http) == TARN_OK;
    const double after = heap_in_use() - base;
    // The answer's size: the same listing posted bare.
    double answer = 0;
    {
        const tarn_io *io = tarn_curl_io(http);
        std::string body =
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"aria2.tellWaiting\","
            "\"params\":[\"token:" +
            secret + "\",0,10000]}";
        char *resp = nullptr, *err = nullptr;
        int64_t status = 0;
        if (io->post(io->user, url.c_str(), body.c_str(), nullptr, &resp, &status, &err) == 0 &&
            resp != nullptr)
            answer = static_cast<double>(strlen(resp));
        io->free(io->user, resp);
        io->free(io->user, err);
    }
    tarn_curl_free(http);
    tarn_curl_free(first);
    printf("%d %.0f %.0f %.0f\n", ok ? 1 : 0, answer, held, after);
    return ok ? 0 : 1;
}

std::vector<SharedMemory> shared_memory_rows(const std::string &self, const std::string &url,
                                             const std::string &secret, int rounds) {
    std::vector<SharedMemory> rows;
    int index = 0;
    for (const Shape &s : k_memory_shapes) {
        SharedMemory row;
        row.name = s.name;
        row.ok = true;
        std::vector<double> held, after;
        for (int r = 0; r < rounds && row.ok; ++r) {
            std::string cmd = "'" + self + "' --shared-memory " + std::to_string(index) + " '" +
                              url + "' '" + secret + "'";
            FILE *p = popen(cmd.c_str(), "r");
            int ok = 0;
            double a = 0, h = 0, t = 0;
            row.ok = p != nullptr && fscanf(p, "%d %lf %lf %lf", &ok, &a, &h, &t) == 4 && ok == 1;
            if (p != nullptr) pclose(p);
            row.answer = a;
            held.push_back(h);
            after.push_back(t);
        }
        row.held = median(held);
        row.after_trim = median(after);
        rows.push_back(row);
        ++index;
    }
    return rows;
}
