// The shared transport's shape of make bench-e2e (shared.cpp): eight
// clients on eight threads through one tarn_curl against eight clients with
// a tarn_curl each, and what a transport holds before and after
// tarn_curl_trim.
#ifndef TARN_BENCH_SHARED_H
#define TARN_BENCH_SHARED_H

#include <string>
#include <vector>

struct SharedRow {
    std::string name;
    bool ok = false;
    double shared_per_s = 0;  // calls a second, every thread's together
    double own_per_s = 0;
    double ratio() const { return own_per_s > 0 ? shared_per_s / own_per_s : 0; }
};

struct SharedMemory {
    std::string name;
    bool ok = false;
    double answer = 0;      // bytes of one answer
    double held = 0;        // heap the transport holds after the clients are gone
    double after_trim = 0;  // and after tarn_curl_trim
};

// Throughput rows, each the median over rounds of a shared and an own run,
// alternating.
std::vector<SharedRow> shared_rows(const std::string &url, const std::string &secret, bool quick,
                                   int rounds);

// The memory rows, each measured in a process of its own (self, run with
// --shared-memory) whose threads all allocate from one arena, so that the
// allocator's books cover every thread.
std::vector<SharedMemory> shared_memory_rows(const std::string &self, const std::string &url,
                                             const std::string &secret, int rounds);

// The --shared-memory process: prints one line for row index.
int shared_memory_child(int index, const std::string &url, const std::string &secret);

#endif  // TARN_BENCH_SHARED_H
