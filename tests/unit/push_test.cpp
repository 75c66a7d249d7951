// Push and polling together, against a daemon model that moves downloads
// through their lives: every change told exactly once whichever route sees
// it first (a listing, a task behind a cut asked about, a notification),
// notifications that arrive late, bursts larger than one request can ask
// about, and the bound on the fed events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support.h"
#include "tarn_core.h"
#include "yyjson.h"

namespace {

constexpr size_t kDaemonRequestLimit = 2 * 1024 * 1024;  // aria2's --rpc-max-request-size

std::string gid_of(int i) {
    char gid[17];
    snprintf(gid, sizeof gid, "%016x", 0x1000u + static_cast<unsigned>(i));
    return gid;
}

// The daemon: three lists and the status of each GID it knows, changed by
// the test's thread while a client polls from another. It answers the
// refresh's calls as aria2 does (only the keys asked; the stopped list from
// -1 newest first) and, like aria2, refuses a request over its limit.
struct Model {
    std::mutex m;
    std::vector<std::string> active, waiting, stopped;  // stopped: oldest first
    std::map<std::string, std::string> status;
    uint64_t stopped_total = 0;
    std::string session = "s1";
    size_t biggest_request = 0;
    int status_requests = 0;
    tarn_io io{this, nullptr, &Model::post, &Model::release};

    static void drop(std::vector<std::string> &list, const std::string &gid) {
        list.erase(std::remove(list.begin(), list.end(), gid), list.end());
    }
    // gid is now in state word (added when new); "" forgets it.
    void move(const std::string &gid, const std::string &word) {
        std::lock_guard<std::mutex> lock(m);
        auto was = status.find(gid);
        if (was != status.end()) {
            const std::string &w = was->second;
            drop(w == "active" ? active : w == "waiting" || w == "paused" ? waiting : stopped, gid);
        }
        if (word.empty()) {
            status.erase(gid);
            return;
        }
        status[gid] = word;
        if (word == "active")
            active.push_back(gid);
        else if (word == "waiting" || word == "paused")
            waiting.push_back(gid);
        else {
            stopped.push_back(gid);
            ++stopped_total;
        }
    }

    std::string task(const std::string &gid) const {
        return R"({"gid":")" + gid + R"(","status":")" + status.at(gid) +
               R"(","totalLength":"0","completedLength":"0","dir":"/d"})";
    }
    std::string tasks(const std::vector<std::string> &gids) const {
        std::string out = "[";
        for (size_t i = 0; i < gids.size(); ++i) out += (i ? "," : "") + task(gids[i]);
        return out + "]";
    }
    static int64_t int_at(yyjson_val *params, size_t i) {
        yyjson_val *v = yyjson_arr_get(params, i);
        return yyjson_is_int(v) ? yyjson_get_sint(v) : 0;
    }
    // One call's answer: [value] or an error object.
    std::string call(yyjson_val *c) const {
        yyjson_val *name = yyjson_obj_get(c, "methodName");
        yyjson_val *params = yyjson_obj_get(c, "params");
        if (yyjson_equals_str(name, "aria2.getGlobalStat"))
            return R"([{"downloadSpeed":"0","uploadSpeed":"0","numActive":")" +
                   std::to_string(active.size()) + R"(","numWaiting":")" +
                   std::to_string(waiting.size()) + R"(","numStopped":")" +
                   std::to_string(stopped.size()) + R"(","numStoppedTotal":")" +
                   std::to_string(stopped_total) + R"("}])";
        if (yyjson_equals_str(name, "aria2.getSessionInfo"))
            return R"([{"sessionId":")" + session + R"("}])";
        if (yyjson_equals_str(name, "aria2.tellActive")) return "[" + tasks(active) + "]";
        if (yyjson_equals_str(name, "aria2.tellWaiting")) {
            size_t from = static_cast<size_t>(int_at(params, 0));
            size_t num = static_cast<size_t>(int_at(params, 1));
            std::vector<std::string> page;
            for (size_t i = from; i < waiting.size() && page.size() < num; ++i)
                page.push_back(waiting[i]);
            return "[" + tasks(page) + "]";
        }
        if (yyjson_equals_str(name, "aria2.tellStopped")) {
            size_t num = static_cast<size_t>(int_at(params, 1));
            std::vector<std::string> page;
            for (size_t i = stopped.size(); i > 0 && page.size() < num; --i)
                page.push_back(stopped[i - 1]);
            return "[" + tasks(page) + "]";
        }
        if (yyjson_equals_str(name, "aria2.tellStatus")) {
            std::string gid = yyjson_get_str(yyjson_arr_get_first(params));
            if (status.count(gid) == 0)
                return R"({"code":1,"message":"GID )" + gid + R"( is not found"})";
            return "[" + task(gid) + "]";
        }
        return R"({"code":1,"message":"no such method"})";
    }
    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<Model *>(user);
        size_t len = strlen(body);
        std::string text;
        {
            std::lock_guard<std::mutex> lock(self->m);
            self->biggest_request = std::max(self->biggest_request, len);
            if (len > kDaemonRequestLimit) return -1;  // the daemon closes the connection
            if (strstr(body, "aria2.tellStatus") != nullptr) ++self->status_requests;
            yyjson_doc *doc = yyjson_read(body, len, 0);
            yyjson_val *calls =
                yyjson_arr_get_first(yyjson_obj_get(yyjson_doc_get_root(doc), "params"));
            text = R"({"jsonrpc":"2.0","id":null,"result":[)";
            for (size_t i = 0; i < yyjson_arr_size(calls); ++i)
                text += (i ? "," : "") + self->call(yyjson_arr_get(calls, i));
            text += "]}";
            yyjson_doc_free(doc);
        }
        *response = tarn_fake_cut_to_keys(body, strdup(text.c_str()));
        *http = 200;
        return 0;
    }
    static void release(void *, char *text) { free(text); }
};

std::string note(const char *method, const std::string &gid) {
    return std::string(R"({"jsonrpc":"2.0","method":"aria2.)") + method +
           R"(","params":[{"gid":")" + gid + R"("}]})";
}

// tarn_client_feed_news of the notification; -1 when the feed failed.
int32_t fed(tarn_client *c, const char *method, const std::string &gid) {
    std::string text = note(method, gid);
    int32_t news = -1;
    return tarn_client_feed_news(c, text.data(), text.size(), &news) == TARN_OK ? news : -1;
}

using Events = std::vector<std::pair<std::string, int32_t>>;

struct Refreshed {
    int32_t status = TARN_EUNKNOWN;
    Events events;
    int32_t flags = 0;
};

Refreshed refresh(tarn_client *c, int32_t waiting_max, int32_t stopped_max) {
    Refreshed r;
    tarn_snapshot *s = nullptr;
    r.status = tarn_client_refresh(c, waiting_max, stopped_max, &s);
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
    explicit Client(Model &d) {
        tarn_client_set_io(c, &d.io);
        tarn_client_set_endpoint(c, kTestEndpoint);
    }
    ~Client() { tarn_client_free(c); }
};

// The events of gid among events, in order.
std::vector<int32_t> of(const Events &events, const std::string &gid) {
    std::vector<int32_t> kinds;
    for (const auto &e : events)
        if (e.first == gid) kinds.push_back(e.second);
    return kinds;
}

// With one waiting task listed, a task paused into
// the queue lies beyond the cut; the poll that asks about it tells PAUSE,
// and the notification of that pause, arriving after, tells nothing.
TEST(Push, ChangeFoundBehindACutIsNotToldAgainByItsNotification) {
    Model d;
    Client cl(d);
    std::string a = gid_of(1), b = gid_of(2);
    d.move(a, "waiting");
    d.move(b, "active");
    ASSERT_EQ(refresh(cl.c, 1, 10).status, TARN_OK);

    d.move(b, "paused");
    Refreshed r = refresh(cl.c, 1, 10);
    ASSERT_EQ(r.status, TARN_OK);
    EXPECT_EQ(r.events, (Events{{b, TARN_EVENT_PAUSE}}));
    EXPECT_EQ(fed(cl.c, "onDownloadPause", b), 0) << "told already by the poll";
    int asked = d.status_requests;
    EXPECT_TRUE(refresh(cl.c, 1, 10).events.empty());
    EXPECT_EQ(d.status_requests, asked) << "its state is known: not asked again";

    // Resumed: the notification is news, told once.
    d.move(b, "active");
    EXPECT_EQ(fed(cl.c, "onDownloadStart", b), 1);
    EXPECT_EQ(refresh(cl.c, 1, 10).events, (Events{{b, TARN_EVENT_START}}));
    EXPECT_TRUE(refresh(cl.c, 1, 10).events.empty());
}

// A task kept behind a cut is not asked about again, until the daemon
// restarts: it may not have come back.
TEST(Push, AfterARestartTasksBehindACutAreAskedAboutAgain) {
    Model d;
    Client cl(d);
    std::string a = gid_of(1), b = gid_of(2), c = gid_of(3);
    d.move(a, "waiting");
    d.move(b, "active");
    ASSERT_EQ(refresh(cl.c, 1, 10).status, TARN_OK);
    d.move(b, "paused");
    EXPECT_EQ(refresh(cl.c, 1, 10).events, (Events{{b, TARN_EVENT_PAUSE}}));

    {
        std::lock_guard<std::mutex> lock(d.m);
        d.session = "s2";
    }
    d.move(b, "");  // it did not come back
    d.move(c, "waiting");
    Refreshed r = refresh(cl.c, 1, 10);
    EXPECT_EQ(r.flags & TARN_SNAP_RESTARTED, TARN_SNAP_RESTARTED);
    EXPECT_EQ(r.events, (Events{{b, TARN_EVENT_GONE}}));
}

// A download's end is final for its GID: notifications that reach the
// client after a poll told the end (its start, a pause, the end itself)
// record nothing, listed or behind a cut, and so does any notification of
// a GID told GONE.
TEST(Push, NotificationsArrivingAfterThePollThatSawTheEndTellNothing) {
    struct Case {
        const char *name;
        const char *end;     // the status word; "" for forgotten
        const char *method;  // its notification
        int32_t event;
        int32_t stopped_max;
    } cases[] = {
        {"complete", "complete", "onDownloadComplete", TARN_EVENT_COMPLETE, 10},
        {"error", "error", "onDownloadError", TARN_EVENT_ERROR, 10},
        {"removed", "removed", "onDownloadStop", TARN_EVENT_STOP, 10},
        {"complete behind a cut", "complete", "onDownloadComplete", TARN_EVENT_COMPLETE, 0},
        {"error behind a cut", "error", "onDownloadError", TARN_EVENT_ERROR, 0},
        {"forgotten", "", "onDownloadStop", TARN_EVENT_GONE, 10},
        {"forgotten behind a cut", "", "onDownloadStop", TARN_EVENT_GONE, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Model d;
        Client cl(d);
        std::string g = gid_of(7);
        d.move(gid_of(99), "complete");  // so that a stopped list of 0 is cut
        d.move(g, "active");
        ASSERT_EQ(refresh(cl.c, 10, k.stopped_max).status, TARN_OK);
        d.move(g, k.end);
        Refreshed r = refresh(cl.c, 10, k.stopped_max);
        ASSERT_EQ(r.status, TARN_OK);
        EXPECT_EQ(of(r.events, g), std::vector<int32_t>{k.event});

        // Late, in the daemon's order, and a stray one again.
        for (const char *m : {"onDownloadStart", "onDownloadPause", k.method, "onDownloadStart"})
            EXPECT_EQ(fed(cl.c, m, g), 0) << m;
        EXPECT_TRUE(refresh(cl.c, 10, k.stopped_max).events.empty());
        EXPECT_TRUE(refresh(cl.c, 10, k.stopped_max).events.empty());
    }
}

// A download that started and failed between two polls, its notifications
// handed on late: the poll tells the end, the start that arrives after it
// is stale, whatever the order of the rest.
TEST(Push, StartFedAfterTheEndWasPolledIsStale) {
    Model d;
    Client cl(d);
    ASSERT_EQ(refresh(cl.c, 10, 10).status, TARN_OK);
    std::string g = gid_of(3);
    d.move(g, "error");
    EXPECT_EQ(refresh(cl.c, 10, 10).events, (Events{{g, TARN_EVENT_ERROR}}));
    EXPECT_EQ(fed(cl.c, "onDownloadStart", g), 0);
    EXPECT_EQ(fed(cl.c, "onDownloadError", g), 0);
    EXPECT_TRUE(refresh(cl.c, 10, 10).events.empty());
}

// The test's thread moves downloads through waiting, active, paused,
// waiting, active and an end, feeding each notification the daemon would
// send as soon as it made the change, while another thread polls. Each
// download's events, WAIT aside (polling alone sees queueing), are exactly
// START, PAUSE, START and its end, in that order, whichever route told each.
void race(int32_t limit) {
    Model d;
    Client cl(d);
    ASSERT_EQ(refresh(cl.c, limit, limit).status, TARN_OK);
    constexpr int kGids = 300;
    const char *ends[][2] = {{"complete", "onDownloadComplete"},
                             {"error", "onDownloadError"},
                             {"removed", "onDownloadStop"}};
    const int32_t end_events[] = {TARN_EVENT_COMPLETE, TARN_EVENT_ERROR, TARN_EVENT_STOP};

    Events told;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, polls{0};
    std::thread poller([&] {
        while (!done) {
            Refreshed r = refresh(cl.c, limit, limit);
            if (r.status != TARN_OK) ++failures;
            told.insert(told.end(), r.events.begin(), r.events.end());
            ++polls;
        }
    });
    std::mt19937 rng(static_cast<uint32_t>(limit) + 11);
    std::vector<int> step(kGids, 0);
    std::vector<int> open;
    for (int i = 0; i < kGids; ++i) open.push_back(i);
    int steps = 0;
    while (!open.empty()) {
        size_t pick = rng() % open.size();
        int i = open[pick];
        std::string g = gid_of(i);
        switch (step[i]++) {
            case 0:
                d.move(g, "waiting");
                break;
            case 1:
            case 4:
                d.move(g, "active");
                fed(cl.c, "onDownloadStart", g);
                break;
            case 2:
                d.move(g, "paused");
                fed(cl.c, "onDownloadPause", g);
                break;
            case 3:
                d.move(g, "waiting");
                break;
            default:
                d.move(g, ends[i % 3][0]);
                fed(cl.c, ends[i % 3][1], g);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
                break;
        }
        // Now and then a pause, so that polls land between the steps, and
        // every 16 steps one poll at least, however slow the build.
        if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (++steps % 16 == 0) {
            int seen = polls;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (polls == seen && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    done = true;
    poller.join();
    // What a cut hides is asked about a batch at a time: a few more polls
    // settle everything.
    for (int i = 0; i < 3; ++i) {
        Refreshed r = refresh(cl.c, limit, limit);
        ASSERT_EQ(r.status, TARN_OK);
        told.insert(told.end(), r.events.begin(), r.events.end());
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(polls.load(), 20) << "the polls ran alongside";
    int wrong = 0;
    for (int i = 0; i < kGids && wrong < 5; ++i) {
        std::vector<int32_t> kinds;
        for (int32_t k : of(told, gid_of(i)))
            if (k != TARN_EVENT_WAIT) kinds.push_back(k);
        std::vector<int32_t> want = {TARN_EVENT_START, TARN_EVENT_PAUSE, TARN_EVENT_START,
                                     end_events[i % 3]};
        if (kinds != want) {
            ++wrong;
            std::string seen;
            for (int32_t k : kinds) seen += std::to_string(k) + " ";
            ADD_FAILURE() << gid_of(i) << " told " << seen;
        }
    }
}

TEST(PushThreads, PollAndFeedRaceTellsEveryChangeOnceWhateverTheCut) {
    for (int32_t limit : {0, 1, 2, 100}) {
        SCOPED_TRACE("waiting_max and stopped_max " + std::to_string(limit));
        race(limit);
    }
}

// 10,000 paused downloads fed in with 100 waiting listed: the GIDs behind
// the cut are asked about in requests the daemon accepts, a batch per
// refresh, until all are known; every refresh succeeds and nothing is told
// twice.
TEST(Push, BurstBeyondTheCutIsAskedInBatchesAndNeverFailsTheRefresh) {
    Model d;
    Client cl(d);
    ASSERT_EQ(refresh(cl.c, 100, 100).status, TARN_OK);
    constexpr int kBurst = 10000;
    for (int i = 0; i < kBurst; ++i) {
        d.move(gid_of(i), "paused");
        ASSERT_EQ(fed(cl.c, "onDownloadPause", gid_of(i)), 1);
    }
    Events told;
    int refreshes = 0;
    int asked_before = -1;
    while (d.status_requests != asked_before && refreshes < 30) {
        asked_before = d.status_requests;
        Refreshed r = refresh(cl.c, 100, 100);
        ASSERT_EQ(r.status, TARN_OK) << tarn_client_last_error(cl.c);
        told.insert(told.end(), r.events.begin(), r.events.end());
        ++refreshes;
    }
    EXPECT_LT(d.biggest_request, kDaemonRequestLimit / 2);
    EXPECT_GT(refreshes, 2) << "more than one request's worth";
    EXPECT_LT(refreshes, 30) << "every GID is asked about in the end";
    ASSERT_EQ(told.size(), static_cast<size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i)
        ASSERT_EQ(told[static_cast<size_t>(i)], std::make_pair(gid_of(i), TARN_EVENT_PAUSE));
    EXPECT_TRUE(refresh(cl.c, 100, 100).events.empty());
}

// The 1.1 refresh asks in the same batches: 3,000 downloads paused behind a
// waiting cut of 10 are asked about over three refreshes, each pause told
// once.
TEST(Push, TheOneOneRefreshAlsoAsksInBatchesAndTellsEachChangeOnce) {
    Model d;
    ASSERT_EQ(tarn_set_io(&d.io), TARN_OK);
    ASSERT_EQ(tarn_set_endpoint(kTestEndpoint), TARN_OK);
    constexpr int kTasks = 3000;
    for (int i = 0; i < kTasks; ++i) d.move(gid_of(i), "active");
    ASSERT_EQ(tarn_refresh(10, 10), TARN_OK);
    for (int i = 0; i < kTasks; ++i) d.move(gid_of(i), "paused");
    std::map<std::string, int> paused;
    int refreshes = 0;
    for (int asked = -1; asked != d.status_requests && refreshes < 10; ++refreshes) {
        asked = d.status_requests;
        ASSERT_EQ(tarn_refresh(10, 10), TARN_OK) << tarn_last_error();
        for (int32_t e = 0; e < tarn_event_count(); ++e) {
            EXPECT_EQ(tarn_event_kind(e), TARN_EVENT_PAUSE);
            ++paused[tarn_event_gid(e)];
        }
    }
    EXPECT_EQ(refreshes, 4) << "three batches, then nothing to ask";
    EXPECT_EQ(paused.size(), static_cast<size_t>(kTasks));
    for (const auto &p : paused) ASSERT_EQ(p.second, 1) << p.first;
    EXPECT_LT(d.biggest_request, kDaemonRequestLimit / 2);
    tarn_set_io(nullptr);
}

// Past 65,536 fed events the oldest go and the snapshot says so; polling
// tells the state of each GID whose event went, so each is told once.
TEST(Push, FedEventsBeyondTheBoundAreDroppedFlaggedAndReconciledByPolling) {
    Model d;
    Client cl(d);
    ASSERT_EQ(refresh(cl.c, 10, 10).status, TARN_OK);
    constexpr int kKept = 65536, kMore = 300;
    for (int i = 0; i < kKept + kMore; ++i) {
        d.move(gid_of(i), "active");
        ASSERT_EQ(fed(cl.c, "onDownloadStart", gid_of(i)), 1);
    }
    Refreshed r = refresh(cl.c, 10, 10);
    ASSERT_EQ(r.status, TARN_OK);
    EXPECT_EQ(r.flags & TARN_SNAP_EVENTS_DROPPED, TARN_SNAP_EVENTS_DROPPED);
    ASSERT_EQ(r.events.size(), static_cast<size_t>(kKept + kMore));
    std::map<std::string, int> starts;
    for (const auto &e : r.events) starts[e.first] += e.second == TARN_EVENT_START ? 1 : 100;
    EXPECT_EQ(starts.size(), static_cast<size_t>(kKept + kMore));
    for (const auto &s : starts) ASSERT_EQ(s.second, 1) << s.first;
    // The kept ones first, in their order; the reconciled after.
    EXPECT_EQ(r.events.front().first, gid_of(kMore));

    r = refresh(cl.c, 10, 10);
    EXPECT_EQ(r.flags & TARN_SNAP_EVENTS_DROPPED, 0);
    EXPECT_TRUE(r.events.empty());
}

// The same behind a cut: the GIDs whose events went are told as later
// refreshes ask about them, each once.
TEST(Push, DroppedFedEventsBehindACutAreToldAsTheyAreAskedAbout) {
    Model d;
    Client cl(d);
    ASSERT_EQ(refresh(cl.c, 10, 10).status, TARN_OK);
    constexpr int kKept = 65536, kMore = 2500;
    for (int i = 0; i < kKept + kMore; ++i) {
        d.move(gid_of(i), "paused");
        ASSERT_EQ(fed(cl.c, "onDownloadPause", gid_of(i)), 1);
    }
    std::map<std::string, int> paused;
    int refreshes = 0;
    bool dropped = false;
    for (int asked = -1; asked != d.status_requests && refreshes < 100; ++refreshes) {
        asked = d.status_requests;
        Refreshed r = refresh(cl.c, 10, 10);
        ASSERT_EQ(r.status, TARN_OK);
        dropped = dropped || (r.flags & TARN_SNAP_EVENTS_DROPPED) != 0;
        for (const auto &e : r.events) {
            EXPECT_EQ(e.second, TARN_EVENT_PAUSE);
            ++paused[e.first];
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(paused.size(), static_cast<size_t>(kKept + kMore)) << "none lost";
    for (const auto &p : paused) ASSERT_EQ(p.second, 1) << p.first;
}

TEST(Push, FeedNewsChecksItsArgumentsAndRecordsNothingOnFailure) {
    Model d;
    Client cl(d);
    std::string text = note("onDownloadStart", gid_of(1));
    int32_t news = 7;
    EXPECT_STATUS(tarn_client_feed_news(cl.c, text.data(), text.size(), nullptr), TARN_EINVAL);
    EXPECT_STATUS(tarn_client_feed_news(nullptr, text.data(), text.size(), &news), TARN_EINVAL);
    EXPECT_EQ(news, 0);
    news = 7;
    EXPECT_STATUS(tarn_client_feed_news(cl.c, "{}", 2, &news), TARN_EINVAL);
    EXPECT_EQ(news, 0);
    EXPECT_STATUS(tarn_client_feed_news(cl.c, text.data(), text.size(), &news), TARN_OK);
    EXPECT_EQ(news, 1);
    EXPECT_STATUS(tarn_client_feed_news(cl.c, text.data(), text.size(), &news), TARN_OK);
    EXPECT_EQ(news, 0) << "the same state again";
    // The 1.2 feed takes the same notifications, without the answer.
    std::string pause = note("onDownloadPause", gid_of(1));
    EXPECT_STATUS(tarn_client_feed(cl.c, pause.data(), pause.size()), TARN_OK);
    EXPECT_STATUS(tarn_client_feed_news(cl.c, pause.data(), pause.size(), &news), TARN_OK);
    EXPECT_EQ(news, 0);
}

}  // namespace
