// The library's own cost against the floor of the same work done with bare
// yyjson, and the memory a listing adds, as one report.
//
// Every workload runs through a lean transport of this file (one allocation
// and one copy of the canned answer per post; the answers carry no "id", so
// any request id passes), so the daemon's time and the
// test fake's bookkeeping are not in the figures. The floor of a listing
// reads the same answer with yyjson, writes its result value as text and
// copies that once into a result buffer; the floor of a small exchange also
// builds and writes the request and goes through the same transport. Each
// row is the median of several runs of a batch, tarn and floor alternating.
//
// The refresh of a 10k-task screen is timed in this process (fastest of 15
// rounds): its client time with the lists in the same order and in
// another, the share of that time its event diff takes, and a refresh that
// also asks the daemon about 100 tasks hidden behind a cut list.
//
// Memory is measured per listing shape in a fresh process (this binary run
// again with --rss): the growth of peak resident memory over one listing,
// against a budget of 10 times the answer, 160 bytes per task and 4 MiB;
// and the same for a snapshot built from the same answer (the transport's
// copy, the parsed document and the snapshot alive together, as in a
// listing that hands out a snapshot).
//
// The reading rows time one pass over every field of 10k tasks: "tarn" is
// the snapshot readers, "floor" the 1.0 accessors over the task cache.
//
//   tarn_bench [--quick] [--json PATH] [--only TEXT]...
//     --quick  one run of one iteration per workload: keeps the binary
//              building and running in CI, says nothing about speed.
//     --json   also writes the report as JSON to PATH.
//     --only   only the workloads and shapes whose name holds TEXT.
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "refresh_bench.h"
#include "snapshot.h"
#include "tarn.h"
#include "tarn_core.h"
#include "test_lock.h"

namespace {

constexpr const char *kEndpoint = "http://127.0.0.1:6800/jsonrpc";
constexpr const char *kToken = "benchmark-token";

// ---------------------------------------------------------------------------
// The lean transport: hands back a copy of the current answer.

const std::string *g_answer;

int32_t lean_post(void *, const char *, const char *, const char *, char **response, int64_t *http,
                  char **) {
    size_t n = g_answer->size() + 1;
    auto copy = static_cast<char *>(malloc(n));
    if (copy == nullptr) return -1;
    memcpy(copy, g_answer->c_str(), n);
    *response = copy;
    *http = 200;
    return 0;
}

void lean_free(void *, char *text) {
    free(text);
}

const tarn_io k_lean = {/*user*/ nullptr, /*get*/ nullptr, /*post*/ lean_post,
                        /*free*/ lean_free};

void use_lean(const std::string &answer) {
    g_answer = &answer;
    tarn_set_io(&k_lean);
    tarn_set_endpoint(kEndpoint);
    tarn_set_token(kToken);
}

// ---------------------------------------------------------------------------
// Answers.

std::string envelope(const std::string &items) {
    return R"({"jsonrpc":"2.0","result":[)" + items + "]}";
}

std::string hex_gid(int i) {
    char gid[17];
    snprintf(gid, sizeof gid, "%016x", static_cast<unsigned>(i));
    return gid;
}

// A tellWaiting answer as aria2 1.36 writes it: every figure a decimal
// string, slashes escaped.
std::string real_tasks(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += ',';
        s += R"({"bitfield":"0000","completedLength":"0","connections":"0","dir":"\/downloads",)";
        s +=
            R"("downloadSpeed":"0","files":[{"completedLength":"0","index":"1","length":"50000000",)";
        s += R"("path":"\/downloads\/file-)" + std::to_string(i) + R"(.iso","selected":"true",)";
        s += R"("uris":[{"status":"waiting","uri":"http:\/\/127.0.0.1\/file.iso"}]}],"gid":")";
        s += hex_gid(i);
        s +=
            R"(","numPieces":"48","pieceLength":"1048576","status":"paused","totalLength":"50000000",)";
        s += R"("uploadLength":"0","uploadSpeed":"0"})";
    }
    return envelope(s);
}

std::string plain_tasks(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += ',';
        s += R"({"gid":")" + hex_gid(i) + "\"}";
    }
    return envelope(s);
}

std::string bare_file_tasks(int tasks, int files) {
    std::string one = R"({"files":[)";
    for (int j = 0; j < files; ++j) one += j > 0 ? ",{}" : "{}";
    one += "]}";
    std::string s;
    for (int i = 0; i < tasks; ++i) {
        if (i > 0) s += ',';
        s += one;
    }
    return envelope(s);
}

std::string empty_tasks(int n) {
    std::string s;
    s.reserve(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) s += i > 0 ? ",{}" : "{}";
    return envelope(s);
}

std::string torrents(int n, int files) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += ',';
        std::string name = "season-" + std::to_string(i);
        s += R"({"bittorrent":{"announceList":[["udp:\/\/tracker.example:6969\/announce"]],)";
        s += R"("info":{"name":")" + name + R"("},"mode":"multi"},"completedLength":"1048576",)";
        s += R"("connections":"12","dir":"\/downloads","downloadSpeed":"524288","files":[)";
        for (int j = 0; j < files; ++j) {
            if (j > 0) s += ',';
            s += R"({"completedLength":"0","index":")" + std::to_string(j + 1) + R"(",)";
            s += R"("length":")" + std::to_string(1000000 + j) + R"(","path":"\/downloads\/)";
            s += name + R"(\/disc-)" + std::to_string(j / 100) + R"(\/track-)" + std::to_string(j) +
                 R"(.flac","selected":")" + (j % 5 != 0 ? "true" : "false");
            s += R"(","uris":[]})";
        }
        s += R"(],"gid":")" + hex_gid(i) +
             R"(","infoHash":"0123456789abcdef0123456789abcdef01234567",)";
        s += R"("numPieces":"4096","numSeeders":"3","pieceLength":"4194304","status":"active",)";
        s += R"("totalLength":"17179869184","uploadLength":"0","uploadSpeed":"1024"})";
    }
    return envelope(s);
}

struct Shape {
    const char *name;
    std::string (*make)();
    int tasks;
};

const Shape k_shapes[] = {
    {"10k real tasks", [] { return real_tasks(10000); }, 10000},
    {"100k plain tasks", [] { return plain_tasks(100000); }, 100000},
    {"300 tasks x 4096 {} files", [] { return bare_file_tasks(300, 4096); }, 300},
    {"1,000,000 {} tasks", [] { return empty_tasks(1000000); }, 1000000},
    {"20 torrents x 4096 files", [] { return torrents(20, 4096); }, 20},
};

// ---------------------------------------------------------------------------
// Floors: the same work with bare yyjson.

char g_floor_result[kResultCap + 1];

// Writes the result value as text and copies it once, cut as the library
// cuts it. Returns false when the answer has no result.
bool floor_result(yyjson_val *root) {
    yyjson_val *result = yyjson_obj_get(root, "result");
    if (result == nullptr) return false;
    size_t len = 0;
    char *text = yyjson_val_write_opts(result, 0, nullptr, &len, nullptr);
    if (text == nullptr) return false;
    if (len > kResultCap) len = kResultCap;
    memcpy(g_floor_result, text, len);
    g_floor_result[len] = '\0';
    free(text);
    return true;
}

// The document is kept until the next floor listing, as the library keeps
// its response document until the next exchange.
yyjson_doc *g_floor_doc;

bool floor_listing() {
    yyjson_doc_free(g_floor_doc);
    g_floor_doc = yyjson_read_opts(const_cast<char *>(g_answer->data()), g_answer->size(), 0,
                                   nullptr, nullptr);
    return g_floor_doc != nullptr && floor_result(yyjson_doc_get_root(g_floor_doc));
}

int64_t g_floor_id;

bool floor_small_exchange() {
    yyjson_mut_doc *req = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = yyjson_mut_obj(req);
    yyjson_mut_doc_set_root(req, root);
    yyjson_mut_obj_add_str(req, root, "jsonrpc", "2.0");
    yyjson_mut_obj_add_sint(req, root, "id", ++g_floor_id);
    yyjson_mut_obj_add_strcpy(req, root, "method", "aria2.getGlobalStat");
    yyjson_mut_val *params = yyjson_mut_arr(req);
    char token[kTokenCap + 8];
    memcpy(token, "token:", 6);
    memcpy(token + 6, kToken, strlen(kToken) + 1);
    yyjson_mut_arr_add_strcpy(req, params, token);
    yyjson_mut_obj_add_val(req, root, "params", params);
    char *body = yyjson_mut_write_opts(req, 0, nullptr, nullptr, nullptr);
    char *resp = nullptr;
    int64_t http = 0;
    char *err = nullptr;
    bool ok = body != nullptr &&
              lean_post(nullptr, kEndpoint, body, kContentType, &resp, &http, &err) == 0;
    free(body);
    yyjson_mut_doc_free(req);
    if (!ok) return false;
    yyjson_doc *doc = yyjson_read_opts(resp, strlen(resp), 0, nullptr, nullptr);
    yyjson_val *answer = yyjson_doc_get_root(doc);
    ok = doc != nullptr && floor_result(answer);
    uint64_t figure = 0;
    yyjson_val *active =
        yyjson_obj_get(yyjson_obj_get(answer, "result"), tarn_stat_key(TARN_STAT_ACTIVE));
    ok = ok && tarn_read_figure(active, &figure);
    yyjson_doc_free(doc);
    lean_free(nullptr, resp);
    return ok;
}

// ---------------------------------------------------------------------------
// Timing.

// The thread's own CPU time, kernel time (page faults) included: the
// machines that run this are often busy with other work, and time spent
// waiting for a core says nothing about the library.
double now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Plan {
    int runs;
    int batch;  // operations per timed run
};

using Op = bool (*)();

long minor_faults() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

struct Timing {
    double ns = 0;      // median time of one operation
    double faults = 0;  // minor page faults per operation, over all runs
    bool ok = false;
};

// The median time of one operation over plan.runs runs of a batch each,
// after one warm-up operation; before runs untimed ahead of each operation.
Timing time_op(const Plan &plan, Op op, void (*before)()) {
    Timing t;
    if (before != nullptr) before();
    bool ok = op();
    std::vector<double> runs;
    long faults = 0;
    for (int r = 0; r < plan.runs && ok; ++r) {
        double spent = 0;
        long f0 = minor_faults();
        if (before == nullptr) {
            double start = now_ns();
            for (int i = 0; i < plan.batch && ok; ++i) ok = op();
            spent = now_ns() - start;
        } else {
            for (int i = 0; i < plan.batch && ok; ++i) {
                before();
                double start = now_ns();
                ok = op();
                spent += now_ns() - start;
            }
        }
        faults += minor_faults() - f0;
        runs.push_back(spent / plan.batch);
    }
    if (!ok) return t;
    t.ns = median(runs);
    t.faults = static_cast<double>(faults) / (static_cast<double>(plan.runs) * plan.batch);
    t.ok = true;
    return t;
}

int g_expect_tasks;

bool tarn_listing() {
    return tarn_tell_waiting(0, g_expect_tasks) == TARN_OK && tarn_task_count() == g_expect_tasks;
}

void drop_cache() {
    TestLock lock;
    tarn_tasks_free(tarn_default());
}

bool tarn_small_exchange() {
    uint64_t active = 0;
    return tarn_global_active(&active) == TARN_OK && active == 2;
}

const std::string &stat_answer() {
    static const std::string *answer = new std::string(
        R"({"jsonrpc":"2.0","result":{"downloadSpeed":"1234","numActive":"2",)"
        R"("numStopped":"5","numStoppedTotal":"5","numWaiting":"0","uploadSpeed":"0"}})");
    return *answer;
}

// Reading every field. The snapshot (or the cache) is built once, untimed;
// a checksum of what was read keeps the reads from being optimised away.
tarn_snapshot *g_snap;
uint64_t g_sum;

bool build_snapshot() {
    yyjson_doc *doc = yyjson_read(g_answer->data(), g_answer->size(), 0);
    yyjson_val *result = yyjson_obj_get(yyjson_doc_get_root(doc), "result");
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    bool ok = b != nullptr && tarn_snapshot_builder_tasks(b, &result, 1) == TARN_OK;
    g_snap = ok ? tarn_snapshot_builder_finish(b) : nullptr;
    if (!ok) tarn_snapshot_builder_free(b);
    yyjson_doc_free(doc);
    return g_snap != nullptr && tarn_snapshot_task_count(g_snap) == g_expect_tasks;
}

void add_text(const char *p, size_t len) {
    g_sum += len + (p != nullptr && len > 0 ? static_cast<uint8_t>(p[0]) : 0);
}

void add_figure(int32_t status, uint64_t v) {
    g_sum += status == TARN_OK ? v : 1;
}

// The fields the 1.0 accessors have, through the snapshot; with every_field
// also those only a snapshot has.
bool read_snapshot(bool every_field) {
    const int32_t texts[] = {
        TARN_FIELD_GID,          TARN_FIELD_STATUS,        TARN_FIELD_DIR,
        TARN_FIELD_DISPLAY_NAME, TARN_FIELD_ERROR_MESSAGE, TARN_FIELD_INFO_HASH,
        TARN_FIELD_FOLLOWED_BY,  TARN_FIELD_FOLLOWING,     TARN_FIELD_BELONGS_TO};
    const int32_t figures[] = {TARN_FIELD_TOTAL_LENGTH,      TARN_FIELD_COMPLETED_LENGTH,
                               TARN_FIELD_DOWNLOAD_SPEED,    TARN_FIELD_UPLOAD_SPEED,
                               TARN_FIELD_CONNECTIONS,       TARN_FIELD_ERROR_CODE,
                               TARN_FIELD_PROGRESS_PERMILLE, TARN_FIELD_ETA,
                               TARN_FIELD_UPLOAD_LENGTH,     TARN_FIELD_NUM_SEEDERS};
    const int32_t file_figures[] = {TARN_FIELD_FILE_LENGTH, TARN_FIELD_FILE_SELECTED,
                                    TARN_FIELD_FILE_COMPLETED_LENGTH, TARN_FIELD_FILE_INDEX};
    const int n_texts = every_field ? 9 : 5, n_figures = every_field ? 10 : 8,
              n_file_figures = every_field ? 4 : 2;
    int32_t n = tarn_snapshot_task_count(g_snap);
    for (int32_t i = 0; i < n; ++i) {
        size_t len = 0;
        for (int t = 0; t < n_texts; ++t) {
            const char *p = tarn_snapshot_text(g_snap, i, texts[t], &len);
            add_text(p, len);
        }
        uint64_t v = 0;
        for (int f = 0; f < n_figures; ++f)
            add_figure(tarn_snapshot_figure(g_snap, i, figures[f], &v), v);
        int32_t files = tarn_snapshot_file_count(g_snap, i);
        for (int32_t j = 0; j < files; ++j) {
            const char *p = tarn_snapshot_file_text(g_snap, i, j, TARN_FIELD_FILE_PATH, &len);
            add_text(p, len);
            for (int f = 0; f < n_file_figures; ++f)
                add_figure(tarn_snapshot_file_figure(g_snap, i, j, file_figures[f], &v), v);
        }
    }
    return n == g_expect_tasks;
}

bool read_snapshot_old_fields() {
    return read_snapshot(false);
}

bool read_snapshot_every_field() {
    return read_snapshot(true);
}

void add_old_text(const char *p) {
    g_sum += static_cast<uint8_t>(p[0]);
}

// Every field the 1.0/1.1 accessors have.
bool read_accessors() {
    int32_t n = tarn_task_count();
    for (int32_t i = 0; i < n; ++i) {
        add_old_text(tarn_task_gid(i));
        add_old_text(tarn_task_status(i));
        add_old_text(tarn_task_dir(i));
        add_old_text(tarn_task_display_name(i));
        add_old_text(tarn_task_error_message(i));
        uint64_t v = 0;
        add_figure(tarn_task_total_length(i, &v), v);
        add_figure(tarn_task_completed_length(i, &v), v);
        add_figure(tarn_task_download_speed(i, &v), v);
        add_figure(tarn_task_upload_speed(i, &v), v);
        add_figure(tarn_task_connections(i, &v), v);
        add_figure(tarn_task_error_code(i, &v), v);
        g_sum += static_cast<uint64_t>(tarn_task_progress_permille(i));
        add_figure(tarn_task_eta(i, &v), v);
        int32_t files = tarn_task_file_count(i);
        for (int32_t j = 0; j < files; ++j) {
            add_old_text(tarn_task_file_path(i, j));
            add_figure(tarn_task_file_length(i, j, &v), v);
            g_sum += static_cast<uint64_t>(tarn_task_file_selected(i, j));
        }
    }
    return n == g_expect_tasks;
}

// Each workload is timed in fresh processes, tarn and floor apart, so that
// neither inherits the other's heap: glibc's allocator adapts its mapping
// and trimming thresholds to what was freed before, and a shared process
// lets one side's history decide the other's page faults.
struct Workload {
    const char *name;
    int shape;  // index into k_shapes; -1 for the small exchange
    bool cold;  // the cache is dropped before each listing
    // Reading rows: 1 reads the 1.0 accessors' fields through a snapshot, 2
    // every field a snapshot has; the floor is the 1.0 accessors. 0: a
    // listing or exchange row.
    int reading = 0;
};

const Workload k_workloads[] = {
    {"small exchange (global figure)", -1, false},
    {"listing 10k real tasks, repeated", 0, false},
    {"listing 10k real tasks, cold", 0, true},
    {"listing 100k plain tasks", 1, false},
    {"listing 300 tasks x 4096 {} files", 2, false},
    {"listing 1,000,000 {} tasks", 3, false},
    {"listing 20 torrents x 4096 files", 4, false},
    {"reading 10k real tasks, 1.0's fields", 0, false, 1},
    {"reading 10k real tasks, all snapshot's", 0, false, 2},
};
constexpr int kWorkloads = static_cast<int>(sizeof k_workloads / sizeof k_workloads[0]);

Plan plan_for(const Workload &w, bool quick) {
    if (quick) return {1, 1};
    if (w.shape < 0) return {11, 20000};
    if (w.reading != 0) return {11, 10};
    return k_shapes[w.shape].tasks == 10000 ? Plan{11, 1} : Plan{5, 1};
}

// The child's side of a timing: one line "ok ns faults".
int time_workload(int index, bool floor, bool quick) {
    if (index < 0 || index >= kWorkloads) return 2;
    const Workload &w = k_workloads[index];
    std::string answer;
    if (w.shape < 0) {
        use_lean(stat_answer());
    } else {
        answer = k_shapes[w.shape].make();
        use_lean(answer);
        g_expect_tasks = k_shapes[w.shape].tasks;
    }
    Op op = w.shape < 0 ? (floor ? floor_small_exchange : tarn_small_exchange)
                        : (floor ? floor_listing : tarn_listing);
    if (w.reading != 0) {
        bool ready = floor ? tarn_listing() : build_snapshot();
        if (!ready) {
            printf("0 0 0\n");
            return 1;
        }
        op = floor ? read_accessors
                   : (w.reading == 1 ? read_snapshot_old_fields : read_snapshot_every_field);
    }
    Timing t = time_op(plan_for(w, quick), op, w.cold && !floor ? drop_cache : nullptr);
    printf("%d %.1f %.2f\n", t.ok ? 1 : 0, t.ns, t.faults);
    return t.ok ? 0 : 1;
}

struct Row {
    std::string name;
    double tarn_ns = 0;
    double floor_ns = 0;
    double tarn_faults = 0;
    double floor_faults = 0;
    bool ok = false;
};

Timing run_timing(const std::string &self, int index, bool floor, bool quick) {
    Timing t;
    std::string cmd = "'" + self + "' --time " + std::to_string(index) +
                      (floor ? " floor" : " tarn") + (quick ? " --quick" : "");
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return t;
    int ok = 0;
    if (fscanf(p, "%d %lf %lf", &ok, &t.ns, &t.faults) == 3) t.ok = ok == 1;
    pclose(p);
    return t;
}

// Rounds of one tarn process and one floor process, alternating; the row
// holds the medians over the rounds.
Row run_workload(const std::string &self, int index, bool quick) {
    Row row;
    row.name = k_workloads[index].name;
    std::vector<double> t, f;
    const int rounds = quick ? 1 : 7;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        Timing a = run_timing(self, index, false, quick);
        Timing b = run_timing(self, index, true, quick);
        ok = a.ok && b.ok;
        t.push_back(a.ns);
        f.push_back(b.ns);
        row.tarn_faults += a.faults / rounds;
        row.floor_faults += b.faults / rounds;
    }
    if (!ok) return row;
    row.tarn_ns = median(t);
    row.floor_ns = median(f);
    row.ok = true;
    return row;
}

// ---------------------------------------------------------------------------
// Memory, in a fresh process per shape.

long status_kib(const char *field) {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, field, n) == 0) kib = strtol(line + n + 1, nullptr, 10);
    fclose(f);
    return kib;
}

// Lets the peak resident size start again from the current one.
bool reset_peak() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

// A listing that hands out a snapshot: the transport's copy of the answer,
// the parsed document and the built snapshot, alive together at the peak.
int32_t snapshot_listing(const std::string &answer, tarn_snapshot **out, int32_t *count) {
    char *copy = static_cast<char *>(malloc(answer.size() + 1));
    if (copy == nullptr) return TARN_ENOMEM;
    memcpy(copy, answer.c_str(), answer.size() + 1);
    yyjson_doc *doc = yyjson_read_opts(copy, answer.size(), 0, nullptr, nullptr);
    yyjson_val *result = yyjson_obj_get(yyjson_doc_get_root(doc), "result");
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    int32_t status =
        doc == nullptr || b == nullptr ? TARN_ENOMEM : tarn_snapshot_builder_tasks(b, &result, 1);
    *out = status == TARN_OK ? tarn_snapshot_builder_finish(b) : nullptr;
    if (status != TARN_OK) tarn_snapshot_builder_free(b);
    if (status == TARN_OK && *out == nullptr) status = TARN_ENOMEM;
    *count = tarn_snapshot_task_count(*out);
    yyjson_doc_free(doc);
    free(copy);
    return status;
}

// The child's side: one listing of the shape (or, with snapshot, one
// snapshot of its answer), then one line of figures.
int measure_shape(const char *name, bool snapshot) {
    for (const Shape &s : k_shapes) {
        if (strcmp(s.name, name) != 0) continue;
        const std::string answer = s.make();
        use_lean(answer);
        long before = status_kib("VmRSS:");
        bool exact = reset_peak();
        if (!exact) before = status_kib("VmHWM:");  // coarser: the peak so far
        tarn_snapshot *snap = nullptr;
        int32_t count = 0;
        int32_t status =
            snapshot ? snapshot_listing(answer, &snap, &count) : tarn_tell_waiting(0, s.tasks);
        long peak = status_kib("VmHWM:");
        size_t cache = 0;
        if (snapshot) {
            cache = tarn_snapshot_bytes(snap);
        } else {
            TestLock lock;
            cache = tarn_cache_bytes(tarn_default());
        }
        if (!snapshot) count = tarn_task_count();
        printf("%d %zu %d %ld %zu %d\n", status, answer.size(), count, (peak - before) * 1024,
               cache, exact ? 1 : 0);
        tarn_snapshot_free(snap);
        return status == TARN_OK ? 0 : 1;
    }
    return 2;
}

struct Memory {
    std::string shape;
    size_t answer = 0;
    int tasks = 0;
    long growth = -1;
    size_t cache = 0;
    bool exact = false;
    double budget() const { return 10.0 * answer + 160.0 * tasks + 4.0 * 1024 * 1024; }
    bool within() const { return growth >= 0 && growth <= budget(); }
};

std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    return buf;
}

Memory run_shape(const std::string &self, const Shape &s, bool snapshot) {
    Memory m;
    m.shape = std::string(s.name) + (snapshot ? " (snapshot)" : "");
    std::string cmd = "'" + self + (snapshot ? "' --rss-snapshot '" : "' --rss '") + s.name + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return m;
    int status = -1, count = 0, exact = 0;
    long growth = -1;
    size_t answer = 0, cache = 0;
    int got = fscanf(p, "%d %zu %d %ld %zu %d", &status, &answer, &count, &growth, &cache, &exact);
    pclose(p);
    if (got == 6 && status == TARN_OK) {
        m.answer = answer;
        m.tasks = count;
        m.growth = growth;
        m.cache = cache;
        m.exact = exact != 0;
    }
    return m;
}

// ---------------------------------------------------------------------------
// The report.

std::string human(double ns) {
    char buf[32];
    if (ns >= 1e6)
        snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    else if (ns >= 1e3)
        snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
    else
        snprintf(buf, sizeof buf, "%.0f ns", ns);
    return buf;
}

double mib(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

void print_report(const std::vector<Row> &rows, const std::vector<Memory> &mem, bool quick) {
    printf("%-38s %11s %11s %7s %19s\n", "workload", "tarn", "floor", "ratio", "page faults/op");
    for (const Row &r : rows) {
        if (!r.ok) {
            printf("%-38s %11s %11s %7s\n", r.name.c_str(), "failed", "-", "-");
            continue;
        }
        printf("%-38s %11s %11s %6.2fx %9.0f %9.0f\n", r.name.c_str(), human(r.tarn_ns).c_str(),
               human(r.floor_ns).c_str(), r.tarn_ns / r.floor_ns, r.tarn_faults, r.floor_faults);
    }
    if (quick) printf("(--quick: one iteration each; the times say nothing)\n");
    printf("\n%-38s %10s %9s %12s %12s %7s %12s %10s\n", "listing shape", "answer", "tasks",
           "peak RSS +", "budget", "within", "cache", "B/task");
    for (const Memory &m : mem) {
        if (m.growth < 0) {
            printf("%-38s %10s\n", m.shape.c_str(), "failed");
            continue;
        }
        char per_task[32] = "-";
        if (m.tasks > 0 && m.cache > 0)
            snprintf(per_task, sizeof per_task, "%.0f", static_cast<double>(m.cache) / m.tasks);
        printf("%-38s %7.2f MiB %9d %8.1f MiB %8.1f MiB %7s %8.2f MiB %10s%s\n", m.shape.c_str(),
               mib(static_cast<double>(m.answer)), m.tasks, mib(static_cast<double>(m.growth)),
               mib(m.budget()), m.within() ? "yes" : "NO", mib(static_cast<double>(m.cache)),
               per_task, m.exact ? "" : " (peak not resettable: approximate)");
    }
    printf("budget: 10 x answer + 160 B per task + 4 MiB; cache: records and arena held after\n");
    printf("the listing (a snapshot: its records, arena and events); B/task: cache bytes per\n");
    printf("cached task\n");
}

struct Scaling {
    double one = 0, eight_clients = 0, eight_on_one = 0;  // listings per second
    bool ok = false;
};

void print_refresh(const RefreshFigures &r) {
    if (!r.ok) {
        printf("\nrefresh of %d tasks: failed\n", r.tasks);
        return;
    }
    printf("\n%-44s %11s %11s %7s\n", "refresh (client time)", "refresh", "diff", "share");
    printf("%-44s %11s %11s %6.1f%%\n", "10k tasks, same order (side-by-side walk)",
           human(r.steady_ns).c_str(), human(r.diff_steady_ns).c_str(),
           100.0 * r.diff_steady_ns / r.steady_ns);
    printf("%-44s %11s %11s %6.1f%%\n", "10k tasks, another order (hash lookups)",
           human(r.reordered_ns).c_str(), human(r.diff_reordered_ns).c_str(),
           100.0 * r.diff_reordered_ns / r.reordered_ns);
    printf(
        "(the diff reads each task's GID and state from the members the fill of the\n"
        "cache or snapshot finds; read from the freshly parsed answer in a walk of its\n"
        "own, as before, they would take %s more)\n",
        human(r.diff_read_ns).c_str());
    printf("%-44s %11s %11s %6.1f%%\n", "10k tasks, against a listing of them",
           human(r.beside_listing_ns).c_str(), human(r.beside_listing_ns - r.listing_ns).c_str(),
           100.0 * (r.beside_listing_ns - r.listing_ns) / r.beside_listing_ns);
    printf(
        "(a plain listing of the same tasks, in turns with the refresh: %s; the refresh\n"
        "costs the difference beyond it, the diff and its four other calls included)\n",
        human(r.listing_ns).c_str());
    printf("%-44s %11s %11s %7s\n", "9,900 listed, nothing hidden (one request)",
           human(r.fewer_ns).c_str(), "-", "-");
    printf("%-44s %11s %11s %7s\n", "9,900 listed, 100 hidden behind a cut, asked",
           human(r.vanished_ns).c_str(), "-", "-");
    printf(
        "(hidden tasks cost one more multicall of aria2.tellStatus for exactly those GIDs:\n"
        "%s more here for %d of them, daemon time not included)\n",
        human(r.vanished_ns - r.fewer_ns).c_str(), r.vanished);
}

void print_feed(const FeedFigures &f) {
    if (!f.ok) {
        printf("\nfeeding notifications: failed\n");
        return;
    }
    printf("\n%-50s %11s %11s %11s %11s\n", "notifications fed (distinct GIDs)", "all feeds",
           "per feed", "refresh", "settled");
    for (int s = 0; s < FeedFigures::kSizes; ++s) {
        char name[64];
        snprintf(name, sizeof name, "%d paused, then the refresh%s", f.n[s],
                 f.dropped[s] ? " (oldest dropped)" : "");
        printf("%-50s %11s %11s %11s %11s\n", name, human(f.feed_ns[s]).c_str(),
               human(f.feed_ns[s] / f.n[s]).c_str(), human(f.refresh_ns[s]).c_str(),
               human(f.settled_ns[s]).c_str());
    }
    printf(
        "(the refresh lists 100 waiting, carries the fed events, at most 65,536, and asks\n"
        "about one batch of the GIDs behind the cut; settled: a refresh once all were asked\n"
        "about, which keeps them without asking; daemon time not included)\n");
}

void write_json(const char *path, const std::vector<Row> &rows, const std::vector<Memory> &mem,
                const RefreshFigures &r, bool quick, const Scaling *scaling,
                const FeedFigures *feed) {
    FILE *f = fopen(path, "w");
    if (f == nullptr) {
        fprintf(stderr, "tarn_bench: cannot write %s\n", path);
        return;
    }
    fprintf(f, "{\n  \"quick\": %s,\n  \"workloads\": [\n", quick ? "true" : "false");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        fprintf(f,
                "    {\"workload\": \"%s\", \"ok\": %s, \"tarn_ns\": %.0f, \"floor_ns\": %.0f, "
                "\"ratio\": %.3f, \"tarn_page_faults\": %.1f, \"floor_page_faults\": %.1f}%s\n",
                r.name.c_str(), r.ok ? "true" : "false", r.tarn_ns, r.floor_ns,
                r.ok && r.floor_ns > 0 ? r.tarn_ns / r.floor_ns : 0.0, r.tarn_faults,
                r.floor_faults, i + 1 < rows.size() ? "," : "");
    }
    fprintf(f, "  ],\n  \"memory\": [\n");
    for (size_t i = 0; i < mem.size(); ++i) {
        const Memory &m = mem[i];
        fprintf(f,
                "    {\"shape\": \"%s\", \"answer_bytes\": %zu, \"tasks\": %d, "
                "\"peak_rss_growth_bytes\": %ld, \"budget_bytes\": %.0f, \"within_budget\": %s, "
                "\"cache_bytes\": %zu, \"cache_bytes_per_task\": %.1f, \"exact_peak\": %s}%s\n",
                m.shape.c_str(), m.answer, m.tasks, m.growth, m.budget(),
                m.within() ? "true" : "false", m.cache,
                m.tasks > 0 ? static_cast<double>(m.cache) / m.tasks : 0.0,
                m.exact ? "true" : "false", i + 1 < mem.size() ? "," : "");
    }
    fprintf(f,
            "  ],\n  \"refresh\": {\"ok\": %s, \"tasks\": %d, \"steady_ns\": %.0f, "
            "\"reordered_ns\": %.0f, \"diff_steady_ns\": %.0f, \"diff_reordered_ns\": %.0f, "
            "\"diff_share_steady\": %.4f, \"diff_share_reordered\": %.4f, "
            "\"diff_read_ns\": %.0f, \"vanished\": %d, \"vanished_ns\": %.0f, "
            "\"without_vanished_ns\": %.0f, \"beside_listing_ns\": %.0f, "
            "\"listing_ns\": %.0f}",
            r.ok ? "true" : "false", r.tasks, r.steady_ns, r.reordered_ns, r.diff_steady_ns,
            r.diff_reordered_ns, r.steady_ns > 0 ? r.diff_steady_ns / r.steady_ns : 0.0,
            r.reordered_ns > 0 ? r.diff_reordered_ns / r.reordered_ns : 0.0, r.diff_read_ns,
            r.vanished, r.vanished_ns, r.fewer_ns, r.beside_listing_ns, r.listing_ns);
    if (feed != nullptr) {
        fprintf(f, ",\n  \"feed\": {\"ok\": %s, \"sizes\": [", feed->ok ? "true" : "false");
        for (int s = 0; s < FeedFigures::kSizes; ++s)
            fprintf(f,
                    "%s{\"gids\": %d, \"feeds_ns\": %.0f, \"per_feed_ns\": %.1f, "
                    "\"refresh_ns\": %.0f, \"settled_refresh_ns\": %.0f, \"events\": %d, "
                    "\"dropped\": %s}",
                    s > 0 ? ", " : "", feed->n[s], feed->feed_ns[s],
                    feed->n[s] > 0 ? feed->feed_ns[s] / feed->n[s] : 0.0, feed->refresh_ns[s],
                    feed->settled_ns[s], feed->events[s], feed->dropped[s] ? "true" : "false");
        fprintf(f, "]}");
    }
    if (scaling != nullptr && scaling->ok)
        fprintf(f,
                ",\n  \"clients_on_threads\": {\"one_client_per_s\": %.0f, "
                "\"eight_clients_per_s\": %.0f, \"eight_threads_one_client_per_s\": %.0f}",
                scaling->one, scaling->eight_clients, scaling->eight_on_one);
    fprintf(f, "\n}\n");
    fclose(f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Clients on threads: the same listing (20 tasks as aria2 writes them, built
// into a snapshot) on one client by one thread, on eight clients by eight
// threads (each client with a transport of its own), and on one client by
// eight threads. Throughput in listings per second.

// Wall-clock time: the threads' throughput, not one thread's CPU time.
double wall_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct OwnAnswer {
    std::string text;
    tarn_io io{this, nullptr, &OwnAnswer::post, &OwnAnswer::release};
    static int32_t post(void *user, const char *, const char *, const char *, char **response,
                        int64_t *http, char **) {
        const std::string &t = static_cast<OwnAnswer *>(user)->text;
        auto copy = static_cast<char *>(malloc(t.size() + 1));
        if (copy == nullptr) return -1;
        memcpy(copy, t.c_str(), t.size() + 1);
        *response = copy;
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

// Runs threads threads over clients clients (thread t uses client t % n),
// each making ops listings; returns listings per second, or -1 on a failure.
double listings_per_second(int threads, int clients, int ops) {
    std::vector<OwnAnswer> answers(static_cast<size_t>(clients));
    std::vector<tarn_client *> cs;
    for (OwnAnswer &a : answers) {
        a.text = real_tasks(20);
        tarn_client *c = tarn_client_new();
        if (c == nullptr) return -1;
        tarn_client_set_io(c, &a.io);
        tarn_client_set_endpoint(c, kEndpoint);
        tarn_client_set_token(c, kToken);
        cs.push_back(c);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> ts;
    double start = wall_ns();
    for (int t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            tarn_client *c = cs[static_cast<size_t>(t % clients)];
            for (int i = 0; i < ops; ++i) {
                tarn_snapshot *snap = nullptr;
                if (tarn_client_list(c, TARN_LIST_WAITING, 0, 20, nullptr, &snap) != TARN_OK ||
                    tarn_snapshot_task_count(snap) != 20)
                    failures++;
                tarn_snapshot_free(snap);
            }
        });
    }
    for (auto &t : ts) t.join();
    double secs = (wall_ns() - start) / 1e9;
    for (tarn_client *c : cs) tarn_client_free(c);
    if (failures.load() != 0 || secs <= 0) return -1;
    return static_cast<double>(threads) * ops / secs;
}

Scaling measure_scaling(bool quick) {
    Scaling sc;
    int ops = quick ? 10 : 4000;
    sc.one = listings_per_second(1, 1, ops);
    sc.eight_clients = listings_per_second(8, 8, ops);
    sc.eight_on_one = listings_per_second(8, 1, ops / 8 > 0 ? ops / 8 : 1);
    sc.ok = sc.one > 0 && sc.eight_clients > 0 && sc.eight_on_one > 0;
    return sc;
}

void print_scaling(const Scaling &sc) {
    printf("\n%-38s %14s %7s\n", "clients on threads (listing, 20 tasks)", "listings/s", "vs one");
    if (!sc.ok) {
        printf("%-38s %14s\n", "clients on threads", "failed");
        return;
    }
    printf("%-38s %14.0f %6.2fx\n", "1 client, 1 thread", sc.one, 1.0);
    printf("%-38s %14.0f %6.2fx\n", "8 clients, 8 threads", sc.eight_clients,
           sc.eight_clients / sc.one);
    printf("%-38s %14.0f %6.2fx\n", "1 client, 8 threads", sc.eight_on_one,
           sc.eight_on_one / sc.one);
    printf("goal: 8 clients on 8 threads >= 6x one client, on 8 free cores (%ld online here)\n",
           sysconf(_SC_NPROCESSORS_ONLN));
}

int main(int argc, char **argv) {
    bool quick = false;
    const char *json = nullptr;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
            json = argv[++i];
        } else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (strcmp(argv[i], "--rss") == 0 && i + 1 < argc) {
            return measure_shape(argv[i + 1], false);
        } else if (strcmp(argv[i], "--rss-snapshot") == 0 && i + 1 < argc) {
            return measure_shape(argv[i + 1], true);
        } else if (strcmp(argv[i], "--time") == 0 && i + 2 < argc) {
            bool floor = strcmp(argv[i + 2], "floor") == 0;
            bool child_quick = i + 3 < argc && strcmp(argv[i + 3], "--quick") == 0;
            return time_workload(atoi(argv[i + 1]), floor, child_quick);
        } else {
            fprintf(stderr, "usage: %s [--quick] [--json PATH] [--only TEXT]...\n", argv[0]);
            return 2;
        }
    }

    auto chosen = [&only](const char *name) {
        if (only.empty()) return true;
        for (const std::string &o : only)
            if (strstr(name, o.c_str()) != nullptr) return true;
        return false;
    };
    // Before this process is pinned to one core below.
    Scaling scaling;
    bool with_scaling = chosen("clients on threads");
    if (with_scaling) scaling = measure_scaling(quick);
    // Every timing process runs on the core this one started on, so that
    // tarn and floor see the same core, and its neighbours, in turn.
    int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    const std::string self = self_path();
    std::vector<Row> rows;
    for (int i = 0; i < kWorkloads; ++i)
        if (chosen(k_workloads[i].name)) rows.push_back(run_workload(self, i, quick));

    std::vector<Memory> mem;
    for (const Shape &s : k_shapes)
        if (chosen(s.name)) {
            mem.push_back(run_shape(self, s, false));
            mem.push_back(run_shape(self, s, true));
        }

    RefreshFigures refresh;
    bool with_refresh = chosen("refresh");
    if (with_refresh) refresh = refresh_figures(quick);
    FeedFigures feed;
    bool with_feed = chosen("feed");
    if (with_feed) feed = feed_figures(quick);

    print_report(rows, mem, quick);
    if (with_refresh) print_refresh(refresh);
    if (with_feed) print_feed(feed);
    if (with_scaling) print_scaling(scaling);
    if (json != nullptr)
        write_json(json, rows, mem, refresh, quick, with_scaling ? &scaling : nullptr,
                   with_feed ? &feed : nullptr);

    bool ok =
        (!with_refresh || refresh.ok) && (!with_scaling || scaling.ok) && (!with_feed || feed.ok);
    for (const Row &r : rows) ok = ok && r.ok;
    for (const Memory &m : mem) ok = ok && m.growth >= 0;
    return ok ? 0 : 1;
}
