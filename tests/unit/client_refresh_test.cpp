// The 1.2 refresh and push: events per client, TARN_EVENT_WAIT, restarts,
// cut flags, and notifications fed in, each event told exactly once whether
// it came by push or by polling.
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "tarn_core.h"

namespace {

// Each GID is 16 hexadecimal digits, the form aria2 uses. The test comments below call these three
// a, b and c.
constexpr const char *kA = "aaaaaaaaaaaaaaaa";
constexpr const char *kB = "bbbbbbbbbbbbbbbb";
constexpr const char *kC = "cccccccccccccccc";

// Both pointers are borrowed. The tests fill them from string literals and the constants above,
// which outlive the lists.
struct Task {
    const char *gid;
    const char *status;
};

// An empty vector gives [], and one task gives [{"gid":"aaaaaaaaaaaaaaaa","status":"active"}]. The
// strings go in unescaped, so a GID or status word must not need JSON escaping.
std::string tasks_json(const std::vector<Task> &tasks) {
    std::string out = "[";
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (i > 0) out += ",";
        out += std::string(R"({"gid":")") + tasks[i].gid + R"(","status":")" + tasks[i].status +
               R"("})";
    }
    return out + "]";
}

// The daemon's state as one 1.2 refresh sees it. waiting/stopped counts
// above the listed ones make the lists cut.
struct Daemon {
    // The list a task sits in and its status word are set separately, so a test has to keep them
    // consistent, for instance "paused" inside waiting.
    std::vector<Task> active, waiting, stopped;
    int waiting_total = -1, stopped_total = -1;  // -1: as listed
    // Giving this another value between two refreshes is how a test plays a daemon restart.
    std::string session = "s1";
    // What aria2.tellStatus answers for a GID asked about; one not here is
    // unknown to the daemon.
    std::map<std::string, std::string> status;
    bool refuse = false;  // every multicall is refused: the token is wrong

    // Builds the first request's answer as five results in a fixed order: global figures, active,
    // waiting, stopped, session. Each is wrapped in a one-element array, as system.multicall wraps
    // a success. The limits in the request are not looked at, so a test must list no more tasks
    // than the limits it passes to refresh.
    std::string answer() const {
        // With one task in waiting and waiting_total at 5, numWaiting says 5 while the list holds
        // one, which is what makes the list count as cut.
        int wt = waiting_total >= 0 ? waiting_total : static_cast<int>(waiting.size());
        int st = stopped_total >= 0 ? stopped_total : static_cast<int>(stopped.size());
        std::string out = R"({"jsonrpc":"2.0","id":null,"result":[[{"downloadSpeed":"0",)"
                          R"("uploadSpeed":"0","numActive":")" +
                          std::to_string(active.size()) + R"(","numWaiting":")" +
                          std::to_string(wt) + R"(","numStopped":")" + std::to_string(st) +
                          R"(","numStoppedTotal":")" + std::to_string(st) + R"("}],)";
        out += "[" + tasks_json(active) + "],[" + tasks_json(waiting) + "],[" +
               tasks_json(stopped) + "],";
        out += R"([{"sessionId":")" + session + R"("}])";
        return out + "]}";
    }

    // The second request: one answer per aria2.tellStatus, in its order.
    std::string status_answer(const std::string &body) const {
        // The optional group skips a leading token parameter, so the capture is the GID with or
        // without a token set. The raw string needs the delimiter re because the pattern itself
        // contains a parenthesis followed by a quote.
        static const std::regex k_asked(
            R"re("aria2\.tellStatus","params":\[(?:"token:[^"]*",)?"([^"]+)")re");
        std::string out = R"({"jsonrpc":"2.0","id":null,"result":[)";
        bool first = true;
        for (std::sregex_iterator it(body.begin(), body.end(), k_asked), end; it != end; ++it) {
            std::string gid = (*it)[1];
            // An unknown GID gets a bare error object in its place in the result, where a known
            // one gets a one-element array. Nothing is left out, so the answers still line up with
            // the questions.
            auto known = status.find(gid);
            out += first ? "" : ",";
            first = false;
            if (known == status.end())
                out += R"({"code":1,"message":"GID )" + gid + R"( is not found"})";
            else
                out += R"([{"gid":")" + gid + R"(","status":")" + known->second + R"("}])";
        }
        return out + "]}";
    }

    // A transport over this daemon; it records the bodies it was sent.
    std::vector<std::string> bodies;
    // The first member hands post this object's own address, so a copied Daemon would still answer
    // from the original. Pass it by reference, as refresh does.
    tarn_io record{this, nullptr, &Daemon::post, &Daemon::release};
    static int32_t post(void *user, const char *, const char *body, const char *, char **response,
                        int64_t *http, char **) {
        auto *self = static_cast<Daemon *>(user);
        // Recorded before the answer is chosen, so a refused request counts in bodies as well.
        self->bodies.push_back(body);
        // The two requests of a refresh are told apart by their text: one that asks for the
        // session gets the full state, and another is taken as the follow-up of tellStatus calls.
        // A refusal comes before both.
        std::string text =
            self->refuse
                ? R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"Unauthorized"}})"
            : strstr(body, "aria2.getSessionInfo") != nullptr ? self->answer()
                                                              : self->status_answer(body);
        *http = self->refuse ? 400 : 200;
        *response = tarn_fake_cut_to_keys(body, strdup(text.c_str()));
        // Zero even when refusing: the transport did its work, and the refusal is carried by the
        // HTTP status 400 and the error body.
        return 0;
    }
    static void release(void *, char *text) { free(text); }
    // Both strings must occur in the same body, and the quotes around the GID make it match a
    // whole JSON string. Since refresh empties bodies first, the answer concerns the latest
    // refresh made through that helper.
    bool asked_about(const char *gid) const {
        for (const std::string &b : bodies)
            if (b.find("aria2.tellStatus") != std::string::npos &&
                b.find(std::string("\"") + gid + "\"") != std::string::npos)
                return true;
        return false;
    }
};

using Events = std::vector<std::pair<std::string, int32_t>>;

// The starting values stay in place when no snapshot came back. An empty events list alone
// therefore does not tell a quiet refresh from a failed one; status does.
struct Refreshed {
    int32_t status = TARN_EUNKNOWN;
    Events events;
    int32_t flags = 0;
    int32_t tasks = 0;
};

// Installs the daemon's transport on each call, replacing the fake that fake_client set. Clearing
// bodies makes bodies.size() the number of requests this one refresh sent: 1 when nothing had to
// be asked about afterwards.
Refreshed refresh(tarn_client *c, Daemon &d, int32_t waiting_max = 10, int32_t stopped_max = 10) {
    tarn_client_set_io(c, &d.record);
    d.bodies.clear();
    Refreshed r;
    tarn_snapshot *s = nullptr;
    r.status = tarn_client_refresh(c, waiting_max, stopped_max, &s);
    if (s == nullptr) return r;
    for (int32_t i = 0; i < tarn_snapshot_event_count(s); ++i) {
        const char *gid = nullptr;
        int32_t kind = 0;
        EXPECT_EQ(tarn_snapshot_event(s, i, &gid, &kind), TARN_OK);
        // The GID is copied into a std::string here, before the snapshot it came from is freed
        // below.
        r.events.emplace_back(gid, kind);
    }
    r.flags = tarn_snapshot_flags(s);
    r.tasks = tarn_snapshot_task_count(s);
    tarn_snapshot_free(s);
    return r;
}

// Unlike the name in the baseline tests, method is the full one with its aria2. prefix. It goes in
// unchecked, which lets the malformed cases below use a method or GID that must be refused.
std::string note(const char *method, const char *gid) {
    return std::string(R"({"jsonrpc":"2.0","method":")") + method + R"(","params":[{"gid":")" +
           gid + R"("}]})";
}

int32_t feed(tarn_client *c, const std::string &text) {
    return tarn_client_feed(c, text.data(), text.size());
}

// The caller owns the client and frees it, or leaves that to Clients. Null is returned when no
// client could be made.
tarn_client *fake_client() {
    tarn_client *c = tarn_client_new();
    if (c == nullptr) return nullptr;
    tarn_client_set_io(c, tarn_io_fake());
    tarn_client_set_endpoint(c, kTestEndpoint);
    return c;
}

// Owns two independent clients, so a test that stops early at an ASSERT still frees them.
struct Clients {
    tarn_client *a = fake_client();
    tarn_client *b = fake_client();
    ~Clients() {
        tarn_client_free(a);
        tarn_client_free(b);
    }
};

// The refresh asks for every member its snapshot's readers read: against a
// fake that answers only what is asked, as the daemon does, a torrent's
// upload length, info hash, seeders and its links to other downloads are
// all there, and a member nobody reads (numPieces) is not asked for.
TEST(ClientRefresh, SnapshotHoldsEveryMemberItsReadersRead) {
    use_clean_fake();
    tarn_fake_route(
        "system.multicall", nullptr, 0, 200,
        R"({"jsonrpc":"2.0","id":1,"result":[[{"downloadSpeed":"0","uploadSpeed":"0",)"
        R"("numActive":"1","numWaiting":"0","numStopped":"0","numStoppedTotal":"0"}],)"
        R"([[{"gid":"aaaaaaaaaaaaaaaa","status":"active","totalLength":"100",)"
        R"("completedLength":"40","uploadLength":"12","downloadSpeed":"5","uploadSpeed":"3",)"
        R"("connections":"2","numSeeders":"4","errorCode":"0","errorMessage":"",)"
        R"("dir":"/d","infoHash":"0123456789abcdef0123456789abcdef01234567",)"
        R"("followedBy":["bbbbbbbbbbbbbbbb"],"following":"cccccccccccccccc",)"
        R"("belongsTo":"dddddddddddddddd","numPieces":"9","files":[],)"
        R"("bittorrent":{"info":{"name":"t"}}}]],[[]],[[]],[{"sessionId":"s1"}]]})");
    tarn_client *c = fake_client();
    tarn_snapshot *s = nullptr;
    ASSERT_EQ(tarn_client_refresh(c, 10, 10, &s), TARN_OK) << tarn_client_last_error(c);
    ASSERT_EQ(tarn_snapshot_task_count(s), 1);
    struct Figure {
        int32_t field;
        uint64_t want;
    } figures[] = {{TARN_FIELD_UPLOAD_LENGTH, 12},
                   {TARN_FIELD_NUM_SEEDERS, 4},
                   {TARN_FIELD_TOTAL_LENGTH, 100},
                   {TARN_FIELD_CONNECTIONS, 2}};
    // The wanted values 12, 4, 100 and 2 differ from one another and from the task's other
    // figures, so a reader that picks the wrong member is caught.
    for (const Figure &f : figures) {
        uint64_t v = 0;
        EXPECT_EQ(tarn_snapshot_figure(s, 0, f.field, &v), TARN_OK) << f.field;
        EXPECT_EQ(v, f.want) << f.field;
    }
    // followedBy is an array in the answer, yet its single entry reads back as plain text. The
    // files list is empty, so the display name t can only come from the torrent's info.
    struct Text {
        int32_t field;
        const char *want;
    } texts[] = {{TARN_FIELD_INFO_HASH, "0123456789abcdef0123456789abcdef01234567"},
                 {TARN_FIELD_FOLLOWED_BY, "bbbbbbbbbbbbbbbb"},
                 {TARN_FIELD_FOLLOWING, "cccccccccccccccc"},
                 {TARN_FIELD_BELONGS_TO, "dddddddddddddddd"},
                 {TARN_FIELD_DISPLAY_NAME, "t"}};
    for (const Text &t : texts) {
        const char *got = tarn_snapshot_text(s, 0, t.field, nullptr);
        EXPECT_STREQ(got != nullptr ? got : "(absent)", t.want) << t.field;
    }
    // This looks at the request, since the routed answer above does carry numPieces.
    EXPECT_EQ(std::string(tarn_fake_last_body()).find("numPieces"), std::string::npos);
    tarn_snapshot_free(s);
    tarn_client_free(c);
}

TEST(ClientRefresh, TwoClientsOnOneDaemonEachSeeEveryEvent) {
    use_clean_fake();
    Clients cs;
    ASSERT_NE(cs.a, nullptr);
    ASSERT_NE(cs.b, nullptr);
    Daemon d;
    d.active = {{kA, "active"}};
    d.waiting = {{kB, "paused"}};
    // The first refresh of each client only sets its baseline; events come from comparing later
    // refreshes with it.
    ASSERT_EQ(refresh(cs.a, d).status, TARN_OK);
    ASSERT_EQ(refresh(cs.b, d).status, TARN_OK);
    EXPECT_TRUE(refresh(cs.a, d).events.empty()) << "nothing changed";

    d.active = {};
    d.stopped = {{kA, "complete"}};
    const Events want = {{kA, TARN_EVENT_COMPLETE}};
    EXPECT_EQ(refresh(cs.a, d).events, want);
    // By now a's client has already been told of the completion. The second client still compares
    // with its own baseline, where the task was active.
    EXPECT_EQ(refresh(cs.b, d).events, want) << "the other client's refresh took nothing away";
    EXPECT_TRUE(refresh(cs.a, d).events.empty());
}

TEST(ClientRefresh, TaskNewlyQueuedInWaitingGivesWait) {
    use_clean_fake();
    Clients cs;
    Daemon d;
    d.active = {{kA, "active"}};
    ASSERT_EQ(refresh(cs.a, d).status, TARN_OK);

    // Neither task was in the baseline, so the status word picks the kind: waiting gives WAIT and
    // paused gives PAUSE.
    d.waiting = {{kB, "waiting"}, {kC, "paused"}};
    const Events want = {{kB, TARN_EVENT_WAIT}, {kC, TARN_EVENT_PAUSE}};
    EXPECT_EQ(refresh(cs.a, d).events, want);
    // Only c's word changes here. The other task stays waiting as already told, so a single event
    // is expected.
    d.waiting = {{kB, "waiting"}, {kC, "waiting"}};
    EXPECT_EQ(refresh(cs.a, d).events, (Events{{kC, TARN_EVENT_WAIT}}))
        << "unpaused into the queue";
}

TEST(ClientRefresh, CutListsAreFlaggedAndGiveNoGone) {
    use_clean_fake();
    Clients cs;
    Daemon d;
    d.waiting = {{kA, "waiting"}};
    d.stopped = {{kB, "complete"}};
    // Both totals are still -1, so the counts equal the lists and no cut flag is set. The two
    // tasks are one waiting and one stopped.
    Refreshed r = refresh(cs.a, d);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.tasks, 2);

    // The daemon now counts 5 waiting with 1 listed and 3 stopped with 0 listed, matching the
    // limits 1 and 0 passed below. The status map repeats b's old word, so asking about it finds
    // no change.
    d.waiting_total = 5;
    d.stopped = {};
    d.stopped_total = 3;
    d.status = {{kB, "complete"}};
    r = refresh(cs.a, d, 1, 0);
    EXPECT_EQ(r.flags, TARN_SNAP_WAITING_CUT | TARN_SNAP_STOPPED_CUT);
    EXPECT_TRUE(d.asked_about(kB)) << "b may lie beyond the cut: the daemon is asked";
    EXPECT_TRUE(r.events.empty()) << "b is still there, unchanged";
}

TEST(ClientRefresh, RestartIsFlaggedAndTasksThatCameBackGiveNoEvent) {
    use_clean_fake();
    Clients cs;
    Daemon d;
    d.waiting = {{kA, "waiting"}, {kB, "paused"}};
    d.stopped = {{kC, "complete"}};
    // This baseline holds all three tasks, against which the first restart is judged.
    ASSERT_EQ(refresh(cs.a, d).status, TARN_OK);

    // Restarted with a session file: a and b came back, c (finished) did not;
    // the stopped list is cut, but c is gone all the same.
    d.session = "s2";
    d.stopped = {};
    d.stopped_total = 4;  // c is asked about, and the daemon does not know it
    Refreshed r = refresh(cs.a, d);
    // Masked because the stopped list is cut as well, 4 counted and 0 listed, so other bits are
    // set in flags.
    EXPECT_EQ(r.flags & TARN_SNAP_RESTARTED, TARN_SNAP_RESTARTED);
    EXPECT_EQ(r.events, (Events{{kC, TARN_EVENT_GONE}}));
    r = refresh(cs.a, d);
    EXPECT_EQ(r.flags & TARN_SNAP_RESTARTED, 0) << "only the first refresh after it";

    // Restarted without one: everything is gone.
    d.session = "s3";
    d.waiting = {};
    // With nothing counted beyond the lists, no cut flag can join in, and the flags below can be
    // compared exactly.
    d.stopped_total = 0;
    r = refresh(cs.a, d);
    EXPECT_EQ(r.flags, TARN_SNAP_RESTARTED);
    // The tasks come in the order they had in the waiting list. c is absent because its end was
    // told at the first restart.
    EXPECT_EQ(r.events, (Events{{kA, TARN_EVENT_GONE}, {kB, TARN_EVENT_GONE}}));
}

TEST(ClientRefresh, FedEventBeyondTheCutArrivesExactlyOnce) {
    use_clean_fake();
    Clients cs;
    Daemon d;
    d.active = {{kA, "active"}};
    ASSERT_EQ(refresh(cs.a, d).status, TARN_OK);

    // a completes; the stopped list is cut to nothing, so polling alone
    // could not see it.
    ASSERT_EQ(feed(cs.a, note("aria2.onDownloadComplete", kA)), TARN_OK);
    // The active list no longer holds a, and the stopped list shows 0 of 7, so only the
    // notification and the tellStatus answer speak of it.
    d.active = {};
    d.stopped_total = 7;
    d.status = {{kA, "complete"}};
    Refreshed r = refresh(cs.a, d, 10, 0);
    EXPECT_EQ(r.status, TARN_OK);
    EXPECT_EQ(r.events, (Events{{kA, TARN_EVENT_COMPLETE}}));
    EXPECT_TRUE(d.asked_about(kA)) << "the fed GID beyond the cut is asked about";
    EXPECT_EQ(r.tasks, 0) << "the asked status is not one of the listed tasks";

    r = refresh(cs.a, d, 10, 0);
    EXPECT_TRUE(r.events.empty()) << "told once";
    // Once its completion has been told, a needs no further question, even though the stopped list
    // is still cut.
    EXPECT_FALSE(d.asked_about(kA));
}

TEST(ClientRefresh, EventSeenByPollingIsNotToldAgainByPush) {
    use_clean_fake();
    Clients cs;
    Daemon d;
    d.active = {{kA, "active"}};
    ASSERT_EQ(refresh(cs.a, d).status, TARN_OK);
    d.active = {};
    d.stopped = {{kA, "complete"}};
    EXPECT_EQ(refresh(cs.a, d).events, (Events{{kA, TARN_EVENT_COMPLETE}}));

    // The notification arrives late, and twice.
    ASSERT_EQ(feed(cs.a, note("aria2.onDownloadComplete", kA)), TARN_OK);
    // The state already told for a is complete, so neither copy is a change and nothing is left
    // pending for the refresh.
    ASSERT_EQ(feed(cs.a, note("aria2.onDownloadComplete", kA)), TARN_OK);
    Refreshed r = refresh(cs.a, d);
    EXPECT_TRUE(r.events.empty());
    // One body is the main request alone; a pending notification to ask about would have added a
    // second.
    EXPECT_EQ(d.bodies.size(), 1u) << "nothing to ask about";
}

TEST(ClientRefresh, PushedChangesAreToldInOrderAndPollingAddsOnlyWhatIsNew) {
    use_clean_fake();
    Clients cs;
    Daemon d;
    d.waiting = {{kA, "waiting"}};
    ASSERT_EQ(refresh(cs.a, d).status, TARN_OK);

    ASSERT_EQ(feed(cs.a, note("aria2.onDownloadStart", kA)), TARN_OK);
    ASSERT_EQ(feed(cs.a, note("aria2.onDownloadPause", kA)), TARN_OK);
    // A GID the daemon no longer knows is still an event.
    ASSERT_EQ(feed(cs.a, note("aria2.onDownloadError", kC)), TARN_OK);
    // a was paused, then removed without a notification reaching us.
    d.waiting = {};
    // The last state pushed for a was paused, so finding it removed is one more change, STOP, told
    // after the pushed events.
    d.stopped = {{kA, "removed"}};
    Refreshed r = refresh(cs.a, d);
    ASSERT_EQ(r.status, TARN_OK) << tarn_client_last_error(cs.a);
    // c is in no list, and no list was cut: gone, once it has been told.
    EXPECT_EQ(r.events, (Events{{kA, TARN_EVENT_START},
                                {kA, TARN_EVENT_PAUSE},
                                {kC, TARN_EVENT_ERROR},
                                {kA, TARN_EVENT_STOP},
                                {kC, TARN_EVENT_GONE}}));
}

TEST(ClientRefresh, MalformedNotificationsAreRefusedAndRecordNothing) {
    use_clean_fake();
    Clients cs;
    Daemon d;
    d.active = {{kA, "active"}};
    ASSERT_EQ(refresh(cs.a, d).status, TARN_OK);
    // In order: no text, no method, an unknown method, a malformed GID, text after the JSON, and a
    // reply in place of a notification.
    const std::string bad[] = {
        "",
        "{}",
        note("aria2.onDownloadFinish", kA),
        note("aria2.onDownloadStart", "not-a-gid"),
        note("aria2.onDownloadStart", kA) + " x",
        R"({"jsonrpc":"2.0","id":1,"result":"2089b05ecca3d829"})",
    };
    for (const std::string &text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(feed(cs.a, text), TARN_EINVAL);
    }
    // The length is the message: the bytes after it are not read.
    const std::string good = note("aria2.onDownloadPause", kA);
    // One byte short cuts off the closing brace. The full text is still in the buffer, so a feed
    // that read on to the terminating zero would wrongly accept it.
    EXPECT_EQ(tarn_client_feed(cs.a, good.c_str(), good.size() - 1), TARN_EINVAL);
    // The pause was refused, and the daemon still lists a as active, so any event here would come
    // from a notification that should have left no trace.
    Refreshed r = refresh(cs.a, d);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(d.bodies.size(), 1u) << "nothing to ask about";
}

TEST(ClientRefresh, FailedRefreshKeepsTheFedEventsForTheNextOne) {
    use_clean_fake();
    Clients cs;
    Daemon d;
    d.active = {{kA, "active"}};
    ASSERT_EQ(refresh(cs.a, d).status, TARN_OK);
    ASSERT_EQ(feed(cs.a, note("aria2.onDownloadPause", kA)), TARN_OK);
    d.refuse = true;
    tarn_snapshot *s = nullptr;
    // Called directly, not through the helper, so that the snapshot pointer itself can be checked.
    // The client still has this daemon's transport from the refresh above.
    EXPECT_EQ(tarn_client_refresh(cs.a, 10, 10, &s), TARN_EAUTH);
    EXPECT_EQ(s, nullptr);
    d.refuse = false;
    d.active = {};
    d.waiting = {{kA, "paused"}};
    // The pause is now known both from the kept notification and from the waiting list, and must
    // still come out as one event.
    EXPECT_EQ(refresh(cs.a, d).events, (Events{{kA, TARN_EVENT_PAUSE}}));
}

// The global figures a refresh's snapshot carries, read by the rules of
// tarn_refresh_stat: a figure the daemon left out or sent in another form
// is TARN_EPROTO, numStoppedTotal included.
TEST(ClientRefresh, GlobalFiguresMissingOrMalformedAreProtocolFaults) {
    use_clean_fake();
    tarn_client *c = fake_client();
    ASSERT_NE(c, nullptr);
    // One global figure read from a given stat object. The value counts only when want is TARN_OK.
    struct Case {
        const char *name;
        const char *stat;  // the globalStat object
        int32_t which;
        int32_t want;
        uint64_t value;
    } cases[] = {
        {"a figure", R"({"numActive":"3","numStoppedTotal":"7"})", TARN_STAT_ACTIVE, TARN_OK, 3},
        {"the stopped total", R"({"numStoppedTotal":"7"})", TARN_STAT_STOPPED_TOTAL, TARN_OK, 7},
        {"a figure left out", R"({"numStoppedTotal":"7"})", TARN_STAT_ACTIVE, TARN_EPROTO, 0},
        {"the stopped total left out", R"({"numActive":"3"})", TARN_STAT_STOPPED_TOTAL, TARN_EPROTO,
         0},
        {"the stopped total not a figure", R"({"numStoppedTotal":"x"})", TARN_STAT_STOPPED_TOTAL,
         TARN_EPROTO, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string answer = std::string(R"({"jsonrpc":"2.0","id":1,"result":[[)") + k.stat +
                             R"(],[[]],[[]],[[]],[{"sessionId":"s1"}]]})";
        tarn_fake_route("system.multicall", nullptr, 0, 200, answer.c_str());
        tarn_snapshot *s = nullptr;
        // The refresh succeeds even with a figure missing or malformed; the fault shows when that
        // figure is read from the snapshot.
        ASSERT_EQ(tarn_client_refresh(c, 10, 10, &s), TARN_OK) << tarn_client_last_error(c);
        // 99 is none of the expected values, so finding it again after a failed read shows that
        // out was left untouched.
        uint64_t out = 99;
        EXPECT_STATUS(tarn_snapshot_stat(s, k.which, &out), k.want);
        EXPECT_EQ(out, k.want == TARN_OK ? k.value : 99);
        tarn_snapshot_free(s);
    }
    tarn_client_free(c);
}

}  // namespace
