// Benchmarks of the library's own work, with the scripted fake as the
// daemon: one exchange, task listings of growing size, reading the cache,
// the result copy and the torrent encoder. The daemon's own time is not in
// these figures; they show what the client adds to each round trip.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <string>

#include "tarn.h"
#include "tarn_core.h"

namespace {

void use_fake_with(const char *method, const std::string &response) {
    tarn_use_fake();
    tarn_fake_reset();
    tarn_set_endpoint("http://127.0.0.1:6800/jsonrpc");
    tarn_set_token("benchmark-token");
    tarn_fake_route(method, nullptr, 0, 200, response.c_str());
}

// A listing as the daemon writes it: every figure a decimal string.
std::string task_list(int n) {
    std::string s = R"({"id":1,"jsonrpc":"2.0","result":[)";
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += ',';
        char gid[17];
        snprintf(gid, sizeof gid, "%016x", i);
        s += R"({"bitfield":"0000","completedLength":"0","connections":"0","dir":"\/downloads",)";
        s +=
            R"("downloadSpeed":"0","files":[{"completedLength":"0","index":"1","length":"50000000",)";
        s += R"("path":"\/downloads\/file-)" + std::to_string(i) + R"(.iso","selected":"true",)";
        s += R"("uris":[{"status":"waiting","uri":"http:\/\/127.0.0.1\/file.iso"}]}],"gid":")";
        s += gid;
        s +=
            R"(","numPieces":"48","pieceLength":"1048576","status":"paused","totalLength":"50000000",)";
        s += R"("uploadLength":"0","uploadSpeed":"0"})";
    }
    s += "]}";
    return s;
}

// The process's peak resident set so far, in MiB: the cache's fixed-size
// records make a listing's memory grow with the task count.
double peak_rss_mib() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_GlobalStatExchange(benchmark::State &state) {
    use_fake_with("aria2.getGlobalStat",
                  R"({"id":1,"jsonrpc":"2.0","result":{"downloadSpeed":"1234","numActive":"2",)"
                  R"("numStopped":"5","numStoppedTotal":"5","numWaiting":"0","uploadSpeed":"0"}})");
    uint64_t active = 0;
    for (auto _ : state) {
        if (tarn_global_active(&active) != TARN_OK) state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(active);
    }
}
BENCHMARK(BM_GlobalStatExchange);

void BM_TellWaiting(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::string body = task_list(n);
    use_fake_with("aria2.tellWaiting", body);
    for (auto _ : state) {
        if (tarn_tell_waiting(0, n) != TARN_OK || tarn_task_count() != n)
            state.SkipWithError("listing failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_TellWaiting)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadCachedFields(benchmark::State &state) {
    const int n = 1000;
    use_fake_with("aria2.tellWaiting", task_list(n));
    if (tarn_tell_waiting(0, n) != TARN_OK) state.SkipWithError("listing failed");
    for (auto _ : state) {
        for (int32_t i = 0; i < n; ++i) {
            uint64_t total = 0;
            benchmark::DoNotOptimize(tarn_task_gid(i));
            benchmark::DoNotOptimize(tarn_task_total_length(i, &total));
            benchmark::DoNotOptimize(tarn_task_progress_permille(i));
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadCachedFields);

void BM_ResultJsonCopy(benchmark::State &state) {
    const std::string body = task_list(static_cast<int>(state.range(0)));
    use_fake_with("aria2.tellWaiting", body);
    if (tarn_tell_waiting(0, 0) != TARN_OK) state.SkipWithError("listing failed");
    for (auto _ : state) benchmark::DoNotOptimize(tarn_result_json());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ResultJsonCopy)->Arg(10)->Arg(10000);

void BM_Base64Torrent(benchmark::State &state) {
    std::string bytes(static_cast<size_t>(state.range(0)), '\x5a');
    for (auto _ : state) {
        char *text =
            tarn_base64_encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(text);
        free(text);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Torrent)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
