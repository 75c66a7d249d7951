// Snapshots across threads: one snapshot read by many threads at once,
// while each of them also builds, reads and frees snapshots of its own.
// Run under ThreadSanitizer (make check-tsan), this shows that the readers
// share nothing writable and that builders on different threads share no
// state.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "snapshot.h"
#include "support.h"

namespace {

constexpr int kThreads = 8;
// With 8 threads the shared snapshot is dumped 320 times, beside as many private ones built and
// freed.
constexpr int kRounds = 40;

// Makes 50 tasks numbered from seed * 1000, so seed 3 gives g3000 to g3049. No GID is common to
// two seeds, which lets a thread recognise its own snapshot.
std::string tasks_json(int seed) {
    std::string s = "[";
    for (int i = 0; i < 50; ++i) {
        if (i > 0) s += ',';
        std::string n = std::to_string(seed * 1000 + i);
        s += R"({"gid":"g)" + n + R"(","status":"active","dir":"/d/)" + n +
             R"(","totalLength":"1000","completedLength":")" + std::to_string(i) +
             R"(","downloadSpeed":"7","files":[{"path":"/d/)" + n +
             R"(/f","length":"1000","selected":"true"}]})";
    }
    return s + "]";
}

// Returns null when a builder step fails; otherwise the caller frees the result with
// tarn_snapshot_free. The JSON document is gone by then, so a later dump reads only what the
// snapshot holds itself.
tarn_snapshot *build(const std::string &json) {
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    tarn_snapshot_builder *b = tarn_snapshot_builder_new();
    tarn_snapshot *s = nullptr;
    // The builder goes either to finish or to free, not to both. The null check comes first so
    // that no step is called without a builder.
    if (b != nullptr && tarn_snapshot_builder_tasks(b, &root, 1) == TARN_OK &&
        tarn_snapshot_builder_event(b, "g", 1, TARN_EVENT_START) == TARN_OK)
        s = tarn_snapshot_builder_finish(b);
    else
        tarn_snapshot_builder_free(b);
    yyjson_doc_free(doc);
    return s;
}

// Everything the readers give, as one text.
std::string dump(const tarn_snapshot *s) {
    std::string out;
    for (int32_t i = 0; i < tarn_snapshot_task_count(s); ++i) {
        for (int32_t f = TARN_FIELD_GID; f <= TARN_FIELD_BELONGS_TO; ++f) {
            size_t len = 0;
            const char *p = tarn_snapshot_text(s, i, f, &len);
            // A null text prints as "-", so the dump tells it from an empty one.
            out += p != nullptr ? std::string(p, len) : "-";
            out += '|';
        }
        for (int32_t f = TARN_FIELD_TOTAL_LENGTH; f <= TARN_FIELD_ETA; ++f) {
            // Reset for each field, so a figure that is not written prints 0 and not the value
            // before it.
            uint64_t v = 0;
            out += std::to_string(tarn_snapshot_figure(s, i, f, &v)) + ":" + std::to_string(v);
        }
        for (int32_t j = 0; j < tarn_snapshot_file_count(s, i); ++j) {
            size_t len = 0;
            const char *p = tarn_snapshot_file_text(s, i, j, TARN_FIELD_FILE_PATH, &len);
            out += std::string(p, len);
        }
        out += '\n';
    }
    const char *gid = nullptr;
    int32_t kind = 0;
    if (tarn_snapshot_event(s, 0, &gid, &kind) == TARN_OK)
        out += std::string(gid) + ":" + std::to_string(kind);
    return out;
}

// The two pointers lead to objects the threads only read. mismatches is written by one thread and
// read after its join, so it needs no atomic.
struct Job {
    const tarn_snapshot *shared;
    const std::string *shared_dump;
    int seed;
    int mismatches;
};

void *run(void *arg) {
    auto *job = static_cast<Job *>(arg);
    const std::string own_json = tasks_json(job->seed);
    for (int r = 0; r < kRounds; ++r) {
        if (dump(job->shared) != *job->shared_dump) ++job->mismatches;
        tarn_snapshot *own = build(own_json);
        // A failed build counts as a mismatch and skips the dump. For seed 3 the text looked for
        // is "g3000".
        if (own == nullptr ||
            dump(own).find("g" + std::to_string(job->seed * 1000)) == std::string::npos)
            ++job->mismatches;
        tarn_snapshot_free(own);
    }
    return nullptr;
}

TEST(SnapshotThreads, OneSnapshotReadEverywhereWhileOthersAreBuiltAndFreed) {
    tarn_snapshot *shared = build(tasks_json(0));
    ASSERT_NE(shared, nullptr);
    const std::string want = dump(shared);
    // Sized once and not grown afterwards, because the threads hold pointers to the elements.
    std::vector<Job> jobs(kThreads);
    std::vector<pthread_t> threads(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Seeds start at 1, as 0 is the shared snapshot's.
        jobs[t] = Job{shared, &want, t + 1, 0};
        ASSERT_EQ(pthread_create(&threads[t], nullptr, run, &jobs[t]), 0);
    }
    for (int t = 0; t < kThreads; ++t) {
        pthread_join(threads[t], nullptr);
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(jobs[t].mismatches, 0);
    }
    EXPECT_EQ(dump(shared), want);
    tarn_snapshot_free(shared);
}

}  // namespace
