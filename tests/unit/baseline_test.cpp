// A client's baseline saved as bytes and given to the next client, as an
// application stopped and started again does: the first refresh of the new
// client tells what changed meanwhile, once; bytes of another daemon,
// another format or damaged bytes are refused and change nothing.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "tarn_core.h"
#include "yyjson.h"

namespace {

std::string gid_of(int i) {
    char gid[17];
    snprintf(gid, sizeof gid, "%016x", 0x2000u + static_cast<unsigned>(i));
    return gid;
}

// The daemon: each GID's status word and its list, in the order added. It
// answers the refresh's calls as aria2 does (only the keys asked, the
// stopped list from -1 newest first, tellStatus of an unknown GID an
// error).
struct Daemon {
    std::vector<std::pair<std::string, std::string>> tasks;  // gid, status word
    uint64_t stopped_total = 0;
    std::string session = "s1";
    tarn_io io{this, nullptr, &Daemon::post, &Daemon::release};

    void set(const std::string &gid, const std::string &word) {
        bool stopped = word == "complete" || word == "error" || word == "removed";
        for (auto it = tasks.begin(); it != tasks.end(); ++it)
            if (it->first == gid) {
                tasks.erase(it);
                break;
            }
        if (word.empty()) return;
        tasks.emplace_back(gid, word);
        if (stopped) ++stopped_total;
    }
    static int list_of(const std::string &w) {
        if (w == "active") return 0;
        if (w == "waiting" || w == "paused") return 1;
        return 2;
    }
    std::string task(const std::string &gid, const std::string &word) const {
        return R"({"gid":")" + gid + R"(","status":")" + word +
               R"(","totalLength":"0","completedLength":"0"})";
    }
    std::string list(int which, bool newest_first) const {
        std::vector<std::string> out;
        for (const auto &t : tasks)
            if (list_of(t.second) == which) out.push_back(task(t.first, t.second));
        if (newest_first) out = std::vector<std::string>(out.rbegin(), out.rend());
        std::string text = "[";
        for (size_t i = 0; i < out.size(); ++i) text += (i ? "," : "") + out[i];
        return text + "]";
    }
    std::string call(yyjson_val *c) const {
        yyjson_val *name = yyjson_obj_get(c, "methodName");
        if (yyjson_equals_str(name, "aria2.getGlobalStat")) {
            size_t n[3] = {0, 0, 0};
            for (const auto &t : tasks) ++n[list_of(t.second)];
            return R"([{"downloadSpeed":"0","uploadSpeed":"0","numActive":")" +
                   std::to_string(n[0]) + R"(","numWaiting":")" + std::to_string(n[1]) +
                   R"(","numStopped":")" + std::to_string(n[2]) + R"(","numStoppedTotal":")" +
                   std::to_string(stopped_total) + R"("}])";
        }
        if (yyjson_equals_str(name, "aria2.getSessionInfo"))
            return R"([{"sessionId":")" + session + R"("}])";
        if (yyjson_equals_str(name, "aria2.tellActive")) return "[" + list(0, false) + "]";
        if (yyjson_equals_str(name, "aria2.tellWaiting")) return "[" + list(1, false) + "]";
        if (yyjson_equals_str(name, "aria2.tellStopped")) return "[" + list(2, true) + "]";
        if (yyjson_equals_str(name, "aria2.tellStatus")) {
            yyjson_val *params = yyjson_obj_get(c, "params");
            std::string gid = yyjson_get_str(yyjson_arr_get_first(params));
            for (const auto &t : tasks)
                if (t.first == gid) return "[" + task(t.first, t.second) + "]";
            return R"({"code":1,"message":"GID )" + gid + R"( is not found"})";
        }
        return R"({"code":1,"message":"no such method"})";
    }
    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<Daemon *>(user);
        yyjson_doc *doc = yyjson_read(body, strlen(body), 0);
        yyjson_val *calls =
            yyjson_arr_get_first(yyjson_obj_get(yyjson_doc_get_root(doc), "params"));
        std::string text = R"({"jsonrpc":"2.0","id":null,"result":[)";
        for (size_t i = 0; i < yyjson_arr_size(calls); ++i)
            text += (i ? "," : "") + self->call(yyjson_arr_get(calls, i));
        text += "]}";
        yyjson_doc_free(doc);
        *response = tarn_fake_cut_to_keys(body, strdup(text.c_str()));
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

using Events = std::vector<std::pair<std::string, int32_t>>;

struct Refreshed {
    int32_t status = TARN_EUNKNOWN;
    Events events;
    int32_t flags = 0;
};

Refreshed refresh(tarn_client *c) {
    Refreshed r;
    tarn_snapshot *s = nullptr;
    r.status = tarn_client_refresh(c, 100, 100, &s);
    if (s == nullptr) return r;
    for (int32_t i = 0; i < tarn_snapshot_event_count(s); ++i) {
        const char *gid = nullptr;
        int32_t kind = 0;
        tarn_snapshot_event(s, i, &gid, &kind);
        r.events.emplace_back(gid, kind);
    }
    r.flags = tarn_snapshot_flags(s);
    tarn_snapshot_free(s);
    return r;
}

struct Client {
    tarn_client *c = tarn_client_new();
    explicit Client(Daemon &d, const char *endpoint = kTestEndpoint) {
        tarn_client_set_io(c, &d.io);
        if (endpoint != nullptr) tarn_client_set_endpoint(c, endpoint);
    }
    ~Client() { tarn_client_free(c); }
};

std::vector<uint8_t> save(tarn_client *c) {
    size_t need = 0;
    EXPECT_EQ(tarn_client_baseline_save(c, nullptr, 0, &need), TARN_EINVAL);
    std::vector<uint8_t> bytes(need);
    size_t len = 0;
    EXPECT_EQ(tarn_client_baseline_save(c, bytes.data(), bytes.size(), &len), TARN_OK)
        << tarn_client_last_error(c);
    EXPECT_EQ(len, need);
    return bytes;
}

std::string note(const char *method, const std::string &gid) {
    return std::string(R"({"jsonrpc":"2.0","method":"aria2.)") + method +
           R"(","params":[{"gid":")" + gid + R"("}]})";
}

int32_t news_of(tarn_client *c, const char *method, const std::string &gid) {
    std::string text = note(method, gid);
    int32_t news = -1;
    return tarn_client_feed_news(c, text.data(), text.size(), &news) == TARN_OK ? news : -1;
}

// One life of the application: a client that refreshed twice, telling a
// removal's end (x, GONE) on the way, saved, freed. The daemon then moves
// on without any client.
struct AppRestart : ::testing::Test {
    Daemon d;
    std::string done = gid_of(1), failed = gid_of(2), purged = gid_of(3), busy = gid_of(4),
                queued = gid_of(5), x = gid_of(6);
    std::vector<uint8_t> bytes;

    void SetUp() override {
        d.set(done, "active");
        d.set(failed, "active");
        d.set(purged, "complete");
        d.set(busy, "active");
        d.set(queued, "waiting");
        d.set(x, "complete");
        Client first(d);
        ASSERT_EQ(refresh(first.c).status, TARN_OK);
        d.set(x, "");
        ASSERT_EQ(refresh(first.c).events, (Events{{x, TARN_EVENT_GONE}}));
        bytes = save(first.c);
    }
};

TEST_F(AppRestart, FirstRefreshTellsWhatChangedMeanwhileOnce) {
    d.set(done, "complete");
    d.set(failed, "error");
    d.set(purged, "");
    Client next(d);
    ASSERT_EQ(tarn_client_baseline_restore(next.c, bytes.data(), bytes.size()), TARN_OK)
        << tarn_client_last_error(next.c);
    Refreshed r = refresh(next.c);
    ASSERT_EQ(r.status, TARN_OK);
    // Stopped newest first, then what no list holds; busy and queued are as
    // they were told: nothing.
    EXPECT_EQ(r.events, (Events{{failed, TARN_EVENT_ERROR},
                                {done, TARN_EVENT_COMPLETE},
                                {purged, TARN_EVENT_GONE}}));
    EXPECT_EQ(r.flags & TARN_SNAP_RESTARTED, 0);
    EXPECT_TRUE(refresh(next.c).events.empty()) << "each change is told once";
    // The end of x was told before the save: its late notification is stale.
    EXPECT_EQ(news_of(next.c, "onDownloadComplete", x), 0);
    EXPECT_EQ(news_of(next.c, "onDownloadPause", busy), 1);
}

TEST_F(AppRestart, WithoutTheBaselineNothingIsTold) {
    // What the saved bytes are for: a client that starts afresh tells
    // nothing of what finished while no client ran.
    d.set(done, "complete");
    Client next(d);
    EXPECT_TRUE(refresh(next.c).events.empty());
}

TEST_F(AppRestart, DaemonRestartedMeanwhileFollowsTheRestartRule) {
    d.session = "s2";
    d.stopped_total = 0;
    d.set(done, "paused");  // brought back from its session file
    d.set(failed, "");
    d.set(purged, "");
    d.set(busy, "");
    d.set(queued, "waiting");
    Client next(d);
    ASSERT_EQ(tarn_client_baseline_restore(next.c, bytes.data(), bytes.size()), TARN_OK);
    Refreshed r = refresh(next.c);
    ASSERT_EQ(r.status, TARN_OK);
    EXPECT_NE(r.flags & TARN_SNAP_RESTARTED, 0);
    // done and queued came back: no event for the restart's own doing; the
    // others GONE, in the saved baseline's order.
    EXPECT_EQ(
        r.events,
        (Events{{failed, TARN_EVENT_GONE}, {busy, TARN_EVENT_GONE}, {purged, TARN_EVENT_GONE}}));
    // The restart forgets the ended GIDs: the daemon may bring them back.
    EXPECT_EQ(news_of(next.c, "onDownloadComplete", x), 1);
}

TEST_F(AppRestart, FedEventNoSnapshotCarriedIsToldByTheNextClient) {
    Client first(d);
    ASSERT_EQ(tarn_client_baseline_restore(first.c, bytes.data(), bytes.size()), TARN_OK);
    d.set(done, "complete");
    ASSERT_EQ(news_of(first.c, "onDownloadComplete", done), 1);
    std::vector<uint8_t> later = save(first.c);  // before any refresh carried it
    Client next(d);
    ASSERT_EQ(tarn_client_baseline_restore(next.c, later.data(), later.size()), TARN_OK);
    EXPECT_EQ(refresh(next.c).events, (Events{{done, TARN_EVENT_COMPLETE}}));
    EXPECT_TRUE(refresh(next.c).events.empty());
}

// A refused restore leaves c a new client: its first refresh is its
// baseline and tells nothing.
void expect_refused(Daemon &d, tarn_client *c, const std::vector<uint8_t> &bytes, const char *why) {
    EXPECT_EQ(tarn_client_baseline_restore(c, bytes.data(), bytes.size()), TARN_EINVAL) << why;
    std::string text = tarn_client_last_error(c);
    EXPECT_NE(text.find(why), std::string::npos) << text;
    EXPECT_NE(text.find("(tarn_client_baseline_restore)"), std::string::npos) << text;
    d.set(gid_of(1), "complete");
    EXPECT_TRUE(refresh(c).events.empty()) << why;
}

// The bytes with the checksum made right again after a change.
std::vector<uint8_t> resealed(std::vector<uint8_t> b) {
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i + 8 < b.size(); ++i) {
        h ^= b[i];
        h *= 1099511628211ULL;
    }
    for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<uint8_t>(h >> (8 * i));
    return b;
}

TEST_F(AppRestart, RefusedBytesChangeNothing) {
    std::vector<uint8_t> other_version = bytes;
    other_version[8] = 2;  // the format version follows the 8-byte magic
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *endpoint;
        const char *why;
    } cases[] = {
        {"another endpoint", bytes, "http://127.0.0.1:6801/jsonrpc", "another endpoint"},
        {"another version", resealed(other_version), kTestEndpoint, "another format version"},
        {"not a baseline", {'h', 'e', 'l', 'l', 'o'}, kTestEndpoint, "not a saved baseline"},
        {"no bytes", {}, kTestEndpoint, "bytes is NULL"},
        {"no endpoint set", bytes, nullptr, "no endpoint set"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        d.set(gid_of(1), "active");
        Client next(d, k.endpoint);
        if (k.endpoint == nullptr) {
            EXPECT_EQ(tarn_client_baseline_restore(next.c, k.bytes.data(), k.bytes.size()),
                      TARN_EINVAL);
            EXPECT_NE(std::string(tarn_client_last_error(next.c)).find(k.why), std::string::npos);
            continue;
        }
        expect_refused(d, next.c, k.bytes, k.why);
    }
    Client next(d);
    EXPECT_EQ(tarn_client_baseline_restore(next.c, nullptr, 4), TARN_EINVAL);
    EXPECT_EQ(tarn_client_baseline_restore(nullptr, bytes.data(), bytes.size()), TARN_EINVAL);
}

TEST_F(AppRestart, RestoreAfterTheClientWasToldAnythingIsRefused) {
    d.set(done, "complete");
    Client refreshed(d);
    ASSERT_EQ(refresh(refreshed.c).status, TARN_OK);
    EXPECT_EQ(tarn_client_baseline_restore(refreshed.c, bytes.data(), bytes.size()), TARN_EINVAL);
    EXPECT_NE(std::string(tarn_client_last_error(refreshed.c)).find("already"), std::string::npos);
    EXPECT_TRUE(refresh(refreshed.c).events.empty()) << "its own baseline is kept";

    Client fed(d);
    ASSERT_EQ(news_of(fed.c, "onDownloadComplete", done), 1);
    EXPECT_EQ(tarn_client_baseline_restore(fed.c, bytes.data(), bytes.size()), TARN_EINVAL);

    Client twice(d);
    ASSERT_EQ(tarn_client_baseline_restore(twice.c, bytes.data(), bytes.size()), TARN_OK);
    EXPECT_EQ(tarn_client_baseline_restore(twice.c, bytes.data(), bytes.size()), TARN_EINVAL);
    EXPECT_EQ(refresh(twice.c).events, (Events{{done, TARN_EVENT_COMPLETE}}));
}

// Every cut of a valid save and every single-byte change of it is refused;
// a change whose checksum is made right again is refused or taken, and a
// refresh over what was taken runs.
TEST_F(AppRestart, DamagedBytesAreNeverTrusted) {
    Client probe(d);
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        ASSERT_EQ(tarn_client_baseline_restore(probe.c, cut.data(), cut.size()), TARN_EINVAL)
            << "cut to " << n;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
            std::vector<uint8_t> b = bytes;
            b[i] ^= flip;
            ASSERT_EQ(tarn_client_baseline_restore(probe.c, b.data(), b.size()), TARN_EINVAL)
                << "byte " << i;
            if (i + 8 >= b.size()) continue;
            std::vector<uint8_t> sealed = resealed(b);
            Client next(d);
            int32_t st = tarn_client_baseline_restore(next.c, sealed.data(), sealed.size());
            ASSERT_TRUE(st == TARN_OK || st == TARN_EINVAL) << "byte " << i;
            if (st == TARN_OK) {
                EXPECT_EQ(refresh(next.c).status, TARN_OK) << "byte " << i;
            }
        }
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(tarn_client_baseline_restore(probe.c, longer.data(), longer.size()), TARN_EINVAL);
}

TEST(BaselineSave, SizeAskedFirstAndNothingWrittenWhenItDoesNotFit) {
    Daemon d;
    d.set(gid_of(1), "active");
    Client c(d);
    ASSERT_EQ(refresh(c.c).status, TARN_OK);
    size_t need = 0;
    EXPECT_EQ(tarn_client_baseline_save(c.c, nullptr, 0, &need), TARN_EINVAL);
    EXPECT_GT(need, 0u);
    EXPECT_NE(std::string(tarn_client_last_error(c.c)).find("(tarn_client_baseline_save)"),
              std::string::npos);
    std::vector<uint8_t> small(need - 1, 0xaa);
    size_t len = 0;
    EXPECT_EQ(tarn_client_baseline_save(c.c, small.data(), small.size(), &len), TARN_EINVAL);
    EXPECT_EQ(len, need);
    EXPECT_EQ(small, std::vector<uint8_t>(need - 1, 0xaa)) << "nothing written";
    EXPECT_EQ(tarn_client_baseline_save(c.c, small.data(), small.size(), nullptr), TARN_EINVAL);
    EXPECT_EQ(tarn_client_baseline_save(nullptr, nullptr, 0, &len), TARN_EINVAL);
    EXPECT_EQ(len, 0u);
}

}  // namespace
