// The client's cost end to end against a real daemon: tarn through
// libtarn_curl against the floor of the same request sent over a reused
// libcurl handle into a kept buffer, parsed with yyjson and walked.
//
// Starts its own aria2c on 127.0.0.1 (a free port, a random secret in a
// mode-600 configuration file, a scratch directory), adds 10,000 paused
// downloads of a closed loopback port, and times each workload in fresh
// processes, tarn and floor alternating, every client pinned to the core
// this program started on and the daemon to another. A row holds, per
// call, the client's own CPU time (getrusage, user and system), its wall
// time and its minor page faults, each the median over the rounds of the
// median over a process's runs; the ratio is of the CPU times. The memory
// rows are what a tarn process holds between exchanges, against the answer's
// size: its heap in use (blocks handed out, touched or not) and its resident
// size, each after the last call against before the first, and the heap
// again after a small call that follows.
//
// Each workload runs twice: through the process-wide 1.0/1.1 exports and
// through a tarn_client of 1.2 (the rows marked "(client)"), each against a
// floor that sends the request its tarn path sent, caught on the wire. The
// client's listing and refresh requests are those of their 1.0/1.1 twins
// but for the id (the bench says so when they are not). A 1.2 row frees its
// previous snapshot when the next arrives, so its memory rows count the
// client and the one snapshot an application that polls would hold.
//
// Then the shared transport's rows (shared.cpp): eight clients on eight
// threads through one tarn_curl against eight with a tarn_curl each, and
// the heap a transport holds before and after tarn_curl_trim; they join
// the report as "shared_transport" and "transport_memory".
//
//   tarn_bench_e2e [--quick] [--json PATH] [--only TEXT]... [--rounds N]
//     --quick   one round of one run per workload (CI: builds and runs).
//     --json    merges the rows into the report at PATH as "end_to_end"
//               (the file of make bench; written anew when it is absent).
//     --only    only the workloads whose name holds TEXT ("client": the
//               1.2 rows alone; "shared": the shared transport's rows
//               alone, see shared.cpp).
//     --rounds  rounds of a tarn and a floor process per workload (5).
#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared.h"
#include "tarn.h"
#include "tarn_curl.h"
#include "yyjson.h"

namespace {

constexpr int kTasks = 10000;

enum Call { kWait10k, kWait1k, kRefresh10k, kStat };

struct Workload {
    const char *name;
    Call call;
    bool client;  // through a tarn_client (1.2) rather than the 1.0/1.1 exports
    int runs;     // timed runs per process
    int batch;    // calls per run
};

// Each 1.2 row follows its 1.0/1.1 twin, so the two read side by side.
const Workload k_workloads[] = {
    {"tellWaiting 10k, all fields", kWait10k, false, 15, 1},
    {"tellWaiting 10k, all fields (client)", kWait10k, true, 15, 1},
    {"tellWaiting 1k, all fields", kWait1k, false, 15, 5},
    {"tellWaiting 1k, all fields (client)", kWait1k, true, 15, 5},
    {"1.1 refresh of 10k", kRefresh10k, false, 15, 1},
    {"refresh of 10k (client)", kRefresh10k, true, 15, 1},
    {"getGlobalStat", kStat, false, 15, 100},
    {"getGlobalStat (client)", kStat, true, 15, 100},
};

// ---------------------------------------------------------------------------
// Measuring.

struct Sample {
    double cpu_ns;
    double wall_ns;
    long faults;
};

Sample sample() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    Sample s;
    s.cpu_ns = (static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e9 +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e3);
    s.wall_ns = static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
    s.faults = ru.ru_minflt;
    return s;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Heap bytes in use now, from the allocator's own books: blocks handed out,
// whether their pages were ever touched or not.
double heap_in_use() {
    struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd);
}

// Resident bytes of the process now.
double resident() {
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long size = 0, pages = 0;
    if (fscanf(f, "%ld %ld", &size, &pages) != 2) pages = 0;
    fclose(f);
    return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void pin_to(int cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// ---------------------------------------------------------------------------
// The floor: one easy handle, one kept buffer, yyjson, a walk of every value.

struct Floor {
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    std::string url;
    char *buf = nullptr;
    size_t len = 0;
    size_t cap = 0;
    yyjson_doc *doc = nullptr;  // kept until the next call, as tarn keeps its own
    uint64_t sink = 0;
};

size_t floor_collect(char *data, size_t size, size_t count, void *user) {
    Floor *f = static_cast<Floor *>(user);
    size_t n = size * count;
    if (f->len + n + 1 > f->cap) {
        size_t cap = f->cap != 0 ? f->cap : 65536;
        while (cap < f->len + n + 1) cap *= 2;
        char *grown = static_cast<char *>(realloc(f->buf, cap));
        if (grown == nullptr) return 0;
        f->buf = grown;
        f->cap = cap;
    }
    memcpy(f->buf + f->len, data, n);
    f->len += n;
    return n;
}

void walk(yyjson_val *v, uint64_t *sink) {
    if (yyjson_is_arr(v)) {
        size_t i, n;
        yyjson_val *item;
        yyjson_arr_foreach(v, i, n, item) walk(item, sink);
    } else if (yyjson_is_obj(v)) {
        size_t i, n;
        yyjson_val *key, *val;
        yyjson_obj_foreach(v, i, n, key, val) {
            *sink += yyjson_get_len(key);
            walk(val, sink);
        }
    } else if (yyjson_is_str(v)) {
        *sink += yyjson_get_len(v) + static_cast<unsigned char>(yyjson_get_str(v)[0]);
    } else {
        *sink += yyjson_get_uint(v);
    }
}

bool floor_open(Floor *f, const std::string &url) {
    f->easy = curl_easy_init();
    f->headers = curl_slist_append(nullptr, "Content-Type: application/json");
    f->headers = curl_slist_append(f->headers, "Expect:");
    f->url = url;
    return f->easy != nullptr && f->headers != nullptr &&
           curl_easy_setopt(f->easy, CURLOPT_URL, f->url.c_str()) == CURLE_OK &&
           curl_easy_setopt(f->easy, CURLOPT_HTTPHEADER, f->headers) == CURLE_OK &&
           curl_easy_setopt(f->easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(f->easy, CURLOPT_PROXY, "") == CURLE_OK &&
           curl_easy_setopt(f->easy, CURLOPT_WRITEFUNCTION, floor_collect) == CURLE_OK &&
           curl_easy_setopt(f->easy, CURLOPT_WRITEDATA, f) == CURLE_OK;
}

bool floor_call(Floor *f, const std::string &body) {
    f->len = 0;
    curl_easy_setopt(f->easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(f->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (curl_easy_perform(f->easy) != CURLE_OK) return false;
    yyjson_doc_free(f->doc);
    f->doc = yyjson_read_opts(f->buf, f->len, 0, nullptr, nullptr);
    yyjson_val *result = yyjson_obj_get(yyjson_doc_get_root(f->doc), "result");
    if (result == nullptr) return false;
    walk(result, &f->sink);
    return true;
}

// ---------------------------------------------------------------------------
// The daemon.

struct Daemon {
    pid_t pid = -1;
    std::string dir;
    std::string url;
    std::string secret;
};

int free_port() {
    // Binds port 0 on loopback and reads what the kernel chose.
    FILE *p = popen(
        "python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); "
        "print(s.getsockname()[1])'",
        "r");
    if (p == nullptr) return -1;
    int port = -1;
    if (fscanf(p, "%d", &port) != 1) port = -1;
    pclose(p);
    return port;
}

std::string random_secret() {
    unsigned char raw[16] = {0};
    FILE *f = fopen("/dev/urandom", "rb");
    if (f != nullptr) {
        if (fread(raw, 1, sizeof raw, f) != sizeof raw) raw[0] = 1;
        fclose(f);
    }
    std::string s;
    for (unsigned char c : raw) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", c);
        s += hex;
    }
    return s;
}

// c: the client that failed; NULL for the default one.
bool check(int32_t st, const char *what, const tarn_client *c = nullptr) {
    if (st == TARN_OK) return true;
    fprintf(stderr, "tarn_bench_e2e: %s: %s (%s)\n", what, tarn_strerror(st),
            c != nullptr ? tarn_client_last_error(c) : tarn_last_error());
    return false;
}

bool start_daemon(Daemon *d, int cpu) {
    char tmpl[] = "/tmp/tarn-e2e-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    d->dir = tmpl;
    int port = free_port();
    if (port <= 0) return false;
    d->secret = random_secret();
    d->url = "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
    std::string conf = d->dir + "/aria2.conf";
    int fd = open(conf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::string text = "rpc-secret=" + d->secret + "\n";
    bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!wrote) return false;
    if (tarn_set_endpoint(d->url.c_str()) != TARN_OK ||
        tarn_set_token(d->secret.c_str()) != TARN_OK)
        return false;
    std::string port_opt = "--rpc-listen-port=" + std::to_string(port);
    std::string conf_opt = "--conf-path=" + conf;
    std::string dir_opt = "--dir=" + d->dir;
    d->pid = fork();
    if (d->pid < 0) return false;
    if (d->pid == 0) {
        pin_to(cpu);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // Loopback only: no proxy from the environment.
        unsetenv("http_proxy");
        unsetenv("https_proxy");
        unsetenv("all_proxy");
        unsetenv("HTTP_PROXY");
        unsetenv("HTTPS_PROXY");
        unsetenv("ALL_PROXY");
        execlp("aria2c", "aria2c", "--enable-rpc=true", "--rpc-listen-all=false", port_opt.c_str(),
               conf_opt.c_str(), dir_opt.c_str(), "--quiet=true", "--no-netrc=true",
               "--check-certificate=false", "--max-download-result=20000",
               "--rpc-max-request-size=16M", "--auto-save-interval=0", "--bt-enable-lpd=false",
               "--enable-dht=false", "--enable-dht6=false", static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
        struct timespec pause = {0, 100000000L};
        nanosleep(&pause, nullptr);
        if (tarn_get_version() == TARN_OK) return true;
    }
    fprintf(stderr, "tarn_bench_e2e: aria2c did not answer on %s\n", d->url.c_str());
    return false;
}

void stop_daemon(Daemon *d) {
    if (d->pid > 0) {
        kill(d->pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 50 && waitpid(d->pid, &st, WNOHANG) == 0; ++i) {
            struct timespec pause = {0, 100000000L};
            nanosleep(&pause, nullptr);
        }
        if (waitpid(d->pid, &st, WNOHANG) == 0) {
            kill(d->pid, SIGKILL);
            waitpid(d->pid, &st, 0);
        }
    }
    if (!d->dir.empty()) {
        std::string conf = d->dir + "/aria2.conf";
        unlink(conf.c_str());
        rmdir(d->dir.c_str());
    }
}

// Adds n paused downloads of a closed loopback port, 500 to a multicall.
bool add_paused(int n) {
    tarn_arm_writes(1);
    for (int done = 0; done < n;) {
        std::string calls = "[[";
        int batch = n - done < 500 ? n - done : 500;
        for (int i = 0; i < batch; ++i, ++done) {
            char one[256];
            snprintf(one, sizeof one,
                     R"(%s{"methodName":"aria2.addUri","params":[["http://127.0.0.1:9/f-%d.iso"],)"
                     R"({"pause":"true","out":"file-%d.iso"}]})",
                     i > 0 ? "," : "", done, done);
            calls += one;
        }
        calls += "]]";
        if (!check(tarn_call("system.multicall", calls.c_str()), "adding")) return false;
    }
    tarn_arm_writes(0);
    return true;
}

// ---------------------------------------------------------------------------
// The request bodies tarn sends, caught once by a wrapping transport, so
// that the floor sends exactly the same.

const tarn_io *g_inner;
std::string g_caught;

int32_t catching_post(void *, const char *url, const char *body, const char *ct, char **response,
                      int64_t *http, char **error) {
    g_caught = body;
    return g_inner->post(g_inner->user, url, body, ct, response, http, error);
}

void catching_free(void *, char *text) {
    g_inner->free(g_inner->user, text);
}

const tarn_io k_catching = {nullptr, nullptr, catching_post, catching_free};

// One call of workload w: through the 1.0/1.1 exports, or through client c.
// A listing or refresh of c gives a snapshot that the caller owns; the
// newest replaces *kept, the previous one freed once the next has arrived,
// as an application that polls holds its last listing until the next.
int32_t run_tarn(const Workload &w, tarn_client *c, tarn_snapshot **kept) {
    const int32_t num = w.call == kWait1k ? 1000 : kTasks;
    tarn_snapshot *next = nullptr;
    int32_t st = TARN_EINVAL;
    switch (w.call) {
        case kWait10k:
        case kWait1k:
            if (!w.client) return tarn_tell_waiting(0, num);
            st = tarn_client_list(c, TARN_LIST_WAITING, 0, num, nullptr, &next);
            break;
        case kRefresh10k:
            if (!w.client) return tarn_refresh(kTasks, kTasks);
            st = tarn_client_refresh(c, kTasks, kTasks, &next);
            break;
        // Both parse the answer and keep it; neither reads its text.
        case kStat:
            return w.client ? tarn_client_call(c, "aria2.getGlobalStat", nullptr)
                            : tarn_get_global_stat();
    }
    if (st == TARN_OK) {
        tarn_snapshot_free(*kept);
        *kept = next;
    }
    return st;
}

// A request without its id, which counts the exchanges of whoever sent it.
std::string without_id(const std::string &body) {
    size_t at = body.find("\"id\":");
    if (at == std::string::npos) return body;
    size_t end = at + 5;
    while (end < body.size() && body[end] >= '0' && body[end] <= '9') ++end;
    return body.substr(0, at) + body.substr(end);
}

// Sends one call of w through c (a 1.2 row) or the 1.0/1.1 exports, its
// request caught on the way.
bool catch_body(tarn_curl *http, tarn_client *c, const Workload &w, std::string *body) {
    tarn_client *sender = w.client ? c : tarn_client_default();
    g_inner = tarn_curl_io(http);
    tarn_client_set_io(sender, &k_catching);
    tarn_snapshot *kept = nullptr;
    int32_t st = run_tarn(w, c, &kept);
    tarn_snapshot_free(kept);
    tarn_client_set_io(sender, g_inner);
    *body = g_caught;
    return check(st, w.name, sender);
}

// ---------------------------------------------------------------------------
// A timing process: "ok cpu_ns wall_ns faults answer_bytes held_bytes
// held_after_small_bytes" on one line.

struct Result {
    bool ok = false;
    double cpu = 0, wall = 0, faults = 0, answer = 0, held = 0, held_small = 0, rss = 0;
};

int child(const Workload &w, bool floor, const std::string &url, const std::string &secret,
          const std::string &body_file, bool quick) {
    std::string body;
    FILE *bf = fopen(body_file.c_str(), "rb");
    if (bf == nullptr) return 2;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, bf)) > 0) body.append(chunk, got);
    fclose(bf);

    int runs = quick ? 1 : w.runs;
    int batch = quick ? 1 : w.batch;
    const double base_heap = heap_in_use();
    const double base_rss = resident();
    Floor f;
    tarn_curl *http = nullptr;
    tarn_client *c = nullptr;
    // A 1.2 row's newest snapshot, held between calls: its bytes count in
    // the memory held (and still after the small call, which leaves it be),
    // as they would in an application that keeps its last listing.
    tarn_snapshot *kept = nullptr;
    bool ok;
    if (floor) {
        ok = floor_open(&f, url);
    } else {
        int32_t st = TARN_EUNKNOWN;
        http = tarn_curl_new(nullptr, &st);
        c = w.client ? tarn_client_new() : tarn_client_default();
        ok = http != nullptr && c != nullptr &&
             tarn_client_set_io(c, tarn_curl_io(http)) == TARN_OK &&
             tarn_client_set_endpoint(c, url.c_str()) == TARN_OK &&
             tarn_client_set_token(c, secret.c_str()) == TARN_OK;
    }
    auto call = [&]() {
        if (floor) return floor_call(&f, body);
        return check(run_tarn(w, c, &kept), w.name, c);
    };
    // Two warm-up calls: the connection, the refresh's baseline, the heap.
    for (int i = 0; i < 2 && ok; ++i) ok = call();
    std::vector<double> cpu, wall, faults;
    for (int r = 0; r < runs && ok; ++r) {
        Sample a = sample();
        for (int i = 0; i < batch && ok; ++i) ok = call();
        Sample b = sample();
        cpu.push_back((b.cpu_ns - a.cpu_ns) / batch);
        wall.push_back((b.wall_ns - a.wall_ns) / batch);
        faults.push_back(static_cast<double>(b.faults - a.faults) / batch);
    }
    Result res;
    res.ok = ok;
    res.cpu = median(cpu);
    res.wall = median(wall);
    res.faults = median(faults);
    if (floor) {
        res.answer = static_cast<double>(f.len);
    } else if (ok) {
        res.held = heap_in_use() - base_heap;
        res.rss = resident() - base_rss;
        const Workload small = {w.name, kStat, w.client, 0, 0};
        if (run_tarn(small, c, &kept) == TARN_OK) res.held_small = heap_in_use() - base_heap;
    }
    printf("%d %.0f %.0f %.2f %.0f %.0f %.0f %.0f\n", res.ok ? 1 : 0, res.cpu, res.wall, res.faults,
           res.answer, res.held, res.held_small, res.rss);
    tarn_snapshot_free(kept);
    if (c != nullptr) tarn_client_set_io(c, nullptr);
    tarn_client_free(c);  // the default client stays
    tarn_curl_free(http);
    return ok ? 0 : 1;
}

Result run_child(const std::string &self, int index, bool floor, const Daemon &d,
                 const std::string &body_file, bool quick) {
    Result r;
    std::string cmd = "'" + self + "' --child " + std::to_string(index) +
                      (floor ? " floor '" : " tarn '") + d.url + "' '" + d.secret + "' '" +
                      body_file + "'" + (quick ? " --quick" : "");
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    int ok = 0;
    if (fscanf(p, "%d %lf %lf %lf %lf %lf %lf %lf", &ok, &r.cpu, &r.wall, &r.faults, &r.answer,
               &r.held, &r.held_small, &r.rss) == 8)
        r.ok = ok == 1;
    pclose(p);
    return r;
}

struct Row {
    std::string name;
    int index = 0;  // in k_workloads
    bool ok = false;
    double tarn_cpu = 0, floor_cpu = 0, tarn_wall = 0, floor_wall = 0;
    double tarn_faults = 0, floor_faults = 0;
    double answer = 0, held = 0, held_small = 0, rss = 0;
    bool own_request = false;  // a 1.2 row whose request is not its twin's
    double ratio() const { return floor_cpu > 0 ? tarn_cpu / floor_cpu : 0; }
};

std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    return buf;
}

std::string human(double ns) {
    char buf[32];
    if (ns >= 1e6)
        snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    else if (ns >= 1e3)
        snprintf(buf, sizeof buf, "%.1f us", ns / 1e3);
    else
        snprintf(buf, sizeof buf, "%.0f ns", ns);
    return buf;
}

double mib(double b) {
    return b / (1024.0 * 1024.0);
}

void print_report(const std::vector<Row> &rows, bool quick) {
    printf("end to end through libtarn_curl against aria2c, %d paused downloads; per call:\n",
           kTasks);
    printf("%-38s %10s %10s %7s %10s %10s %14s\n", "workload", "tarn CPU", "floor CPU", "ratio",
           "tarn wall", "floor wall", "faults t / f");
    for (const Row &r : rows) {
        if (!r.ok) {
            printf("%-38s %10s\n", r.name.c_str(), "failed");
            continue;
        }
        printf("%-38s %10s %10s %6.2fx %10s %10s %6.0f / %-6.0f\n", r.name.c_str(),
               human(r.tarn_cpu).c_str(), human(r.floor_cpu).c_str(), r.ratio(),
               human(r.tarn_wall).c_str(), human(r.floor_wall).c_str(), r.tarn_faults,
               r.floor_faults);
    }
    for (const Row &r : rows)
        if (r.own_request)
            printf(
                "note: %s sent a request other than its 1.0/1.1 twin's (its floor sent "
                "the client's)\n",
                r.name.c_str());
    printf("\n%-38s %10s %12s %8s %14s %8s %12s\n", "held between exchanges", "answer", "heap",
           "x answer", "resident +", "x answer", "heap after");
    printf("%-38s %10s %12s %8s %14s %8s %12s\n", "", "", "", "", "", "", "a small call");
    for (const Row &r : rows) {
        if (!r.ok || r.answer < 65536) continue;
        printf("%-38s %6.2f MiB %8.2f MiB %7.2fx %10.2f MiB %7.2fx %8.2f MiB\n", r.name.c_str(),
               mib(r.answer), mib(r.held), r.held / r.answer, mib(r.rss), r.rss / r.answer,
               mib(r.held_small));
    }
    if (quick) printf("(--quick: one run each; the figures say nothing)\n");
}

void print_shared(const std::vector<SharedRow> &rows, const std::vector<SharedMemory> &memory) {
    if (rows.empty() && memory.empty()) return;
    printf("\n%-42s %14s %14s %7s\n", "one tarn_curl shared / one each (calls/s)", "shared",
           "one each", "ratio");
    for (const SharedRow &r : rows) {
        if (!r.ok) {
            printf("%-42s %14s\n", r.name.c_str(), "failed");
            continue;
        }
        printf("%-42s %14.0f %14.0f %6.3fx\n", r.name.c_str(), r.shared_per_s, r.own_per_s,
               r.ratio());
    }
    printf("\n%-42s %10s %12s %12s\n", "held by the transport", "answer", "heap", "after trim");
    for (const SharedMemory &m : memory) {
        if (!m.ok) {
            printf("%-42s %10s\n", m.name.c_str(), "failed");
            continue;
        }
        printf("%-42s %6.2f MiB %8.2f MiB %8.1f KiB\n", m.name.c_str(), mib(m.answer), mib(m.held),
               m.after_trim / 1024.0);
    }
}

// The rows as a JSON array in the report at path: the other members of an
// existing report are kept, "end_to_end" replaced.
bool write_json(const char *path, const std::vector<Row> &rows, bool quick,
                const std::vector<SharedRow> &shared, const std::vector<SharedMemory> &memory) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_doc *old = yyjson_read_file(path, 0, nullptr, nullptr);
    yyjson_mut_val *root =
        old != nullptr ? yyjson_val_mut_copy(doc, yyjson_doc_get_root(old)) : yyjson_mut_obj(doc);
    yyjson_doc_free(old);
    if (!yyjson_mut_is_obj(root)) root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_remove_key(root, "end_to_end");
    yyjson_mut_val *e2e = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_bool(doc, e2e, "quick", quick);
    yyjson_mut_obj_add_int(doc, e2e, "tasks", kTasks);
    yyjson_mut_val *arr = yyjson_mut_arr(doc);
    for (const Row &r : rows) {
        yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, arr);
        yyjson_mut_obj_add_strcpy(doc, o, "workload", r.name.c_str());
        yyjson_mut_obj_add_bool(doc, o, "ok", r.ok);
        yyjson_mut_obj_add_bool(doc, o, "client", k_workloads[r.index].client);
        if (r.own_request) yyjson_mut_obj_add_bool(doc, o, "request_as_twin", false);
        yyjson_mut_obj_add_real(doc, o, "tarn_cpu_ns", r.tarn_cpu);
        yyjson_mut_obj_add_real(doc, o, "floor_cpu_ns", r.floor_cpu);
        yyjson_mut_obj_add_real(doc, o, "ratio", r.ratio());
        yyjson_mut_obj_add_real(doc, o, "tarn_wall_ns", r.tarn_wall);
        yyjson_mut_obj_add_real(doc, o, "floor_wall_ns", r.floor_wall);
        yyjson_mut_obj_add_real(doc, o, "tarn_page_faults", r.tarn_faults);
        yyjson_mut_obj_add_real(doc, o, "floor_page_faults", r.floor_faults);
        yyjson_mut_obj_add_real(doc, o, "answer_bytes", r.answer);
        yyjson_mut_obj_add_real(doc, o, "held_bytes", r.held);
        yyjson_mut_obj_add_real(doc, o, "held_after_small_call_bytes", r.held_small);
        yyjson_mut_obj_add_real(doc, o, "resident_growth_bytes", r.rss);
    }
    yyjson_mut_obj_add_val(doc, e2e, "workloads", arr);
    yyjson_mut_val *sh = yyjson_mut_arr(doc);
    for (const SharedRow &r : shared) {
        yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, sh);
        yyjson_mut_obj_add_strcpy(doc, o, "workload", r.name.c_str());
        yyjson_mut_obj_add_bool(doc, o, "ok", r.ok);
        yyjson_mut_obj_add_real(doc, o, "shared_calls_per_s", r.shared_per_s);
        yyjson_mut_obj_add_real(doc, o, "own_calls_per_s", r.own_per_s);
        yyjson_mut_obj_add_real(doc, o, "ratio", r.ratio());
    }
    yyjson_mut_obj_add_val(doc, e2e, "shared_transport", sh);
    yyjson_mut_val *mem = yyjson_mut_arr(doc);
    for (const SharedMemory &m : memory) {
        yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, mem);
        yyjson_mut_obj_add_strcpy(doc, o, "workload", m.name.c_str());
        yyjson_mut_obj_add_bool(doc, o, "ok", m.ok);
        yyjson_mut_obj_add_real(doc, o, "answer_bytes", m.answer);
        yyjson_mut_obj_add_real(doc, o, "transport_held_bytes", m.held);
        yyjson_mut_obj_add_real(doc, o, "transport_held_after_trim_bytes", m.after_trim);
    }
    yyjson_mut_obj_add_val(doc, e2e, "transport_memory", mem);
    yyjson_mut_obj_add_val(doc, root, "end_to_end", e2e);
    bool ok = yyjson_mut_write_file(path, doc, YYJSON_WRITE_PRETTY, nullptr, nullptr);
    yyjson_mut_doc_free(doc);
    if (!ok) fprintf(stderr, "tarn_bench_e2e: cannot write %s\n", path);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    constexpr int kWorkloads = static_cast<int>(sizeof k_workloads / sizeof k_workloads[0]);
    bool quick = false;
    const char *json = nullptr;
    std::vector<std::string> only;
    int rounds_given = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json = argv[++i];
        } else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds_given = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--shared-memory") == 0 && i + 3 < argc) {
            return shared_memory_child(atoi(argv[i + 1]), argv[i + 2], argv[i + 3]);
        } else if (strcmp(argv[i], "--child") == 0 && i + 5 < argc) {
            int index = atoi(argv[i + 1]);
            if (index < 0 || index >= kWorkloads) return 2;
            bool child_quick = i + 6 < argc && strcmp(argv[i + 6], "--quick") == 0;
            return child(k_workloads[index], strcmp(argv[i + 2], "floor") == 0, argv[i + 3],
                         argv[i + 4], argv[i + 5], child_quick);
        } else {
            fprintf(stderr, "usage: %s [--quick] [--json PATH] [--only TEXT]... [--rounds N]\n",
                    argv[0]);
            return 2;
        }
    }
    int cpu = sched_getcpu();
    pin_to(cpu);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    int daemon_cpu = cores > 1 && cpu >= 0 ? static_cast<int>((cpu + 1) % cores) : -1;

    int32_t st = TARN_EUNKNOWN;
    tarn_curl *http = tarn_curl_new(nullptr, &st);
    if (http == nullptr) return check(st, "curl transport"), 1;
    tarn_set_io(tarn_curl_io(http));
    // The 1.2 rows' requests are caught from a client of their own.
    tarn_client *catcher = tarn_client_new();
    if (catcher == nullptr) return check(TARN_ENOMEM, "client"), 1;
    Daemon d;
    std::vector<Row> rows;
    char body_tmpl[] = "/tmp/tarn-e2e-body-XXXXXX";
    int fd = mkstemp(body_tmpl);
    bool ok = fd >= 0;
    if (fd >= 0) close(fd);
    const std::string body_file = body_tmpl;
    ok = ok && start_daemon(&d, daemon_cpu) && add_paused(kTasks) &&
         tarn_client_set_endpoint(catcher, d.url.c_str()) == TARN_OK &&
         tarn_client_set_token(catcher, d.secret.c_str()) == TARN_OK;
    const std::string self = self_path();
    const int rounds = quick ? 1 : rounds_given > 0 ? rounds_given : 5;
    for (int i = 0; i < kWorkloads && ok; ++i) {
        const Workload &w = k_workloads[i];
        bool chosen = only.empty();
        for (const std::string &o : only) chosen = chosen || strstr(w.name, o.c_str()) != nullptr;
        if (!chosen) continue;
        Row row;
        row.name = w.name;
        row.index = i;
        std::string body, twin;
        ok = catch_body(http, catcher, w, &body);
        if (ok && w.client) {
            const Workload as_10 = {w.name, w.call, false, 0, 0};
            ok = catch_body(http, catcher, as_10, &twin);
            row.own_request = ok && without_id(body) != without_id(twin);
        }
        FILE *bf = ok ? fopen(body_file.c_str(), "wb") : nullptr;
        ok = bf != nullptr && fwrite(body.data(), 1, body.size(), bf) == body.size();
        if (bf != nullptr) ok = fclose(bf) == 0 && ok;
        std::vector<double> tc, fc, tw, fw, tf, ff, held, held_small, rss;
        for (int r = 0; r < rounds && ok; ++r) {
            Result a = run_child(self, i, false, d, body_file, quick);
            Result b = run_child(self, i, true, d, body_file, quick);
            ok = a.ok && b.ok;
            tc.push_back(a.cpu);
            fc.push_back(b.cpu);
            tw.push_back(a.wall);
            fw.push_back(b.wall);
            tf.push_back(a.faults);
            ff.push_back(b.faults);
            held.push_back(a.held);
            held_small.push_back(a.held_small);
            rss.push_back(a.rss);
            row.answer = b.answer;
        }
        row.ok = ok;
        row.tarn_cpu = median(tc);
        row.floor_cpu = median(fc);
        row.tarn_wall = median(tw);
        row.floor_wall = median(fw);
        row.tarn_faults = median(tf);
        row.floor_faults = median(ff);
        row.held = median(held);
        row.held_small = median(held_small);
        row.rss = median(rss);
        rows.push_back(row);
        if (!ok) fprintf(stderr, "tarn_bench_e2e: %s failed\n", w.name);
    }
    if (!body_file.empty()) unlink(body_file.c_str());
    std::vector<SharedRow> shared;
    std::vector<SharedMemory> memory;
    bool shared_chosen = only.empty();
    for (const std::string &o : only) shared_chosen = shared_chosen || o == "shared";
    if (ok && shared_chosen) {
        shared = shared_rows(d.url, d.secret, quick, rounds);
        memory = shared_memory_rows(self, d.url, d.secret, rounds);
        for (const SharedRow &r : shared) ok = ok && r.ok;
        for (const SharedMemory &m : memory) ok = ok && m.ok;
    }
    stop_daemon(&d);
    tarn_client_free(catcher);
    tarn_set_io(nullptr);
    tarn_curl_free(http);
    print_report(rows, quick);
    print_shared(shared, memory);
    if (json != nullptr && !write_json(json, rows, quick, shared, memory)) ok = false;
    return ok ? 0 : 1;
}
