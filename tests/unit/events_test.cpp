// Events between refreshes: every cell of the transition table, the kinds
// as refreshes give them, the baseline, one event per GID, the tasks a cut
// list could hide (asked about in one second request, only when there are
// any), a daemon restart, and what a failed second request keeps.
#include <string>
#include <vector>

#include "support.h"
#include "tarn_core.h"

namespace {

// The texts are pasted into the JSON unescaped, so none of them may hold a quote or a backslash
// that would break it. The extra members come without a leading comma; task_json adds it.
struct Task {
    std::string gid;
    std::string status;
    std::string extra;  // further members, e.g. lengths and "bittorrent"
};

// One state of the daemon as a single refresh sees it. A figure larger than its list makes that
// list look cut: one stopped task with num_stopped = 2 says that one more result exists beyond the
// page. With the figures left at -1 the lists are whole.
struct Round {
    std::vector<Task> active, waiting, stopped;
    int num_waiting = -1;  // what the global figures count; -1: as listed
    int num_stopped = -1;
    int stopped_total = -1;  // the daemon's count of every result; -1: not sent
    // A different value in the next round stands for a restarted daemon.
    std::string session = "s1";
};

std::string task_json(const Task &t) {
    return R"({"gid":")" + t.gid + R"(","status":")" + t.status + "\"" +
           (t.extra.empty() ? "" : "," + t.extra) + "}";
}

std::string list_json(const std::vector<Task> &tasks) {
    std::string s = "[";
    for (const Task &t : tasks) {
        // The text starts as "[", so a size above 1 means that a task is already there and needs a
        // comma after it.
        if (s.size() > 1) s += ",";
        s += task_json(t);
    }
    return s + "]";
}

// Builds the answer to the refresh's multicall. The five results come in a fixed order: figures,
// active, waiting, stopped, session. Each is wrapped in an array of one element, as
// system.multicall returns a successful call, so a list result ends up as an array inside an
// array.
std::string answer_of(const Round &r) {
    int nw = r.num_waiting >= 0 ? r.num_waiting : static_cast<int>(r.waiting.size());
    int ns = r.num_stopped >= 0 ? r.num_stopped : static_cast<int>(r.stopped.size());
    std::string stat =
        R"({"downloadSpeed":"0","uploadSpeed":"0","numActive":")" +
        std::to_string(r.active.size()) + R"(","numWaiting":")" + std::to_string(nw) +
        R"(","numStopped":")" + std::to_string(ns) + "\"" +
        (r.stopped_total >= 0 ? R"(,"numStoppedTotal":")" + std::to_string(r.stopped_total) + "\""
                              : "") +
        "}";
    return R"({"id":1,"jsonrpc":"2.0","result":[[)" + stat + "],[" + list_json(r.active) + "],[" +
           list_json(r.waiting) + "],[" + list_json(r.stopped) + R"(],[{"sessionId":")" +
           r.session + R"("}]]})";
}

// A transport that answers the refresh from the fake's route and the
// second request (the multicall of aria2.tellStatus) from a table of what
// the daemon would say about each GID; a GID missing from it is unknown.
struct Daemon {
    std::map<std::string, std::string> status;  // gid -> task JSON text
    std::vector<std::string> asked;             // GIDs of the last second request
    std::string asked_body;
    // Counts over the whole life of the object, while asked and asked_body show only the latest
    // second request. A test can therefore check that a later refresh sent none.
    int second_requests = 0;
    bool fail_second = false;
    std::string raw_result;  // when set, the second answer's result as it stands
    tarn_io record{};

    // The record keeps a pointer to this object, so a Daemon must stay where it was built: a
    // copy's record would still lead to the original.
    Daemon() {
        record.user = this;
        record.post = &Daemon::post;
        record.free = &Daemon::release;
    }

    static int32_t post(void *user, const char *url, const char *body, const char *ct,
                        char **response, int64_t *http, char **error) {
        auto *self = static_cast<Daemon *>(user);
        // Everything but the second request goes on to the fake, whose route the refresh helper
        // sets. The two requests have the same method, system.multicall, so the method called
        // inside is what tells them apart.
        if (strstr(body, "aria2.tellStatus") == nullptr)
            return tarn_io_fake()->post(nullptr, url, body, ct, response, http, error);
        // The request is recorded before any failure is played, so a test can see what was asked
        // even when the transport then fails.
        self->second_requests++;
        self->asked.clear();
        self->asked_body = body;
        yyjson_doc *doc = yyjson_read(body, strlen(body), 0);
        // The params of a multicall hold one element, the array of calls; the first element is
        // therefore the list to walk, not the first call.
        yyjson_val *calls =
            yyjson_arr_get_first(yyjson_obj_get(yyjson_doc_get_root(doc), "params"));
        std::string out = "[";
        yyjson_arr_iter it = yyjson_arr_iter_with(calls);
        yyjson_val *call;
        while ((call = yyjson_arr_iter_next(&it)) != nullptr) {
            yyjson_val *params = yyjson_obj_get(call, "params");
            yyjson_val *first = yyjson_arr_get_first(params);
            // With a token set, the params of a call are the token, the GID and the keys; without
            // one the GID comes first. The comparison covers the six characters of "token:".
            if (strncmp(yyjson_get_str(first), "token:", 6) == 0) first = yyjson_arr_get(params, 1);
            std::string gid = yyjson_get_str(first);
            self->asked.push_back(gid);
            if (out.size() > 1) out += ",";
            auto found = self->status.find(gid);
            // A known task is wrapped in an array of one element, while an unknown GID gets a bare
            // error object, as multicall reports a failed call. The outer array stays open here;
            // its "]" is added with the rest of the answer.
            out += found != self->status.end()
                       ? "[" + found->second + "]"
                       : R"({"code":1,"message":"GID )" + gid + R"( is not found"})";
        }
        // No error text is set on this path, which is why the failing test expects "transport:
        // unknown". The parsed request has to be freed here, since the normal release further down
        // is not reached.
        if (self->fail_second) {
            yyjson_doc_free(doc);
            return 1;
        }
        // The closing bracket is dropped because the text below adds one: "[]" becomes "[" here
        // and ends as "[]" again in the answer.
        if (!self->raw_result.empty())
            out = self->raw_result.substr(0, self->raw_result.size() - 1);
        // The answer repeats the id of the request it belongs to, since a mismatched response is
        // an error of its own. It must be read before the document that holds it is freed.
        int64_t id = yyjson_get_sint(yyjson_obj_get(yyjson_doc_get_root(doc), "id"));
        yyjson_doc_free(doc);
        std::string text =
            R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + out + "]}";
        // The answer is built in malloc memory because release gives it back with free. The extra
        // byte carries the terminator.
        char *copy = static_cast<char *>(malloc(text.size() + 1));
        memcpy(copy, text.c_str(), text.size() + 1);
        *response = tarn_fake_cut_to_keys(body, copy);
        *http = 200;
        return 0;
    }
    // Also takes back the answers that post passes on from the fake, as the library sees only this
    // one record.
    static void release(void *, char *text) { free(text); }

    // The daemon knows gid in this state.
    void knows(const std::string &gid, const std::string &state, const std::string &extra = "") {
        // A second call for the same GID replaces its state, so a test can change the daemon
        // between refreshes.
        status[gid] = task_json(Task{gid, state, extra});
    }
};

// The refreshes of one test run over this daemon.
void use_daemon(Daemon *d) {
    // The order matters: use_clean_fake puts the fake transport in place, so the daemon's record
    // has to be installed after it. The record lives inside d, which must outlast the refreshes.
    use_clean_fake();
    tarn_set_io(&d->record);
}

// Answers the next refresh with r and runs it.
int32_t refresh(const Round &r, int32_t waiting_max = 100, int32_t stopped_max = 100) {
    // The default limits of 100 are far above any list in these tests, so a list counts as cut
    // only through the figures of the round. A route that cannot be set is returned as an error,
    // so that the caller's ASSERT stops the test there.
    if (tarn_fake_route("system.multicall", nullptr, 0, 200, answer_of(r).c_str()) != TARN_OK)
        return TARN_ENOMEM;
    return tarn_refresh(waiting_max, stopped_max);
}

// Flattens the events to "gid:kind" texts in the order the library reports them. ev spells the
// expected ones the same way, so one comparison checks GIDs, kinds, order and number together.
std::vector<std::string> events() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < tarn_event_count(); ++i)
        out.push_back(std::string(tarn_event_gid(i)) + ":" + std::to_string(tarn_event_kind(i)));
    return out;
}

std::string ev(const std::string &gid, int32_t kind) {
    return gid + ":" + std::to_string(kind);
}

// Puts a task of the given status into the list that holds it.
Round one(const std::string &gid, const std::string &status, const std::string &extra = "") {
    // Whatever is not active, waiting or paused goes into the stopped list; that includes the
    // unknown word "sleeping" which one test uses.
    Round r;
    Task t{gid, status, extra};
    if (status == "active")
        r.active.push_back(t);
    else if (status == "waiting" || status == "paused")
        r.waiting.push_back(t);
    else
        r.stopped.push_back(t);
    return r;
}

// An active task with a "bittorrent" member and 50 of 100 bytes: still downloading.
constexpr const char *kTorrentHalf =
    R"("totalLength":"100","completedLength":"50","bittorrent":{"info":{"name":"t"}})";
// The same torrent with all 100 bytes. Being active and complete at once is what makes it count as
// seeding.
constexpr const char *kTorrentDone =
    R"("totalLength":"100","completedLength":"100","bittorrent":{"info":{"name":"t"}})";
// Complete but without "bittorrent", so an active task with these lengths is not seeding and gives
// no event.
constexpr const char *kPlainDone = R"("totalLength":"100","completedLength":"100")";

// What the events promise, said state by state, to hold the table against.
int32_t promised(uint8_t before, uint8_t after, bool cut) {
    // The tests are in order of precedence. A task is listed before if it had any real state, so
    // neither NONE nor GONE counts. Vanishing is settled first, then tasks that may have existed
    // unseen, then the unchanged ones; only what is left is judged by its new state. For NONE to
    // COMPLETE the result is COMPLETE with whole lists but 0 with a cut one.
    bool was_listed = before != TARN_TS_NONE && before != TARN_TS_GONE;
    if (after == TARN_TS_GONE) return was_listed ? TARN_EVENT_GONE : 0;
    // Absence from a cut list proves nothing, so it gives no event by itself; only whole lists, or
    // the explicit GONE above, let a listed task go.
    if (after == TARN_TS_NONE) return was_listed && !cut ? TARN_EVENT_GONE : 0;
    if (!was_listed && (cut || before == TARN_TS_GONE)) return 0;  // may have been there unseen
    if (before == after) return 0;
    switch (after) {
        case TARN_TS_ACTIVE:
            return before == TARN_TS_SEEDING ? 0 : TARN_EVENT_START;  // a recheck is no start
        case TARN_TS_SEEDING:
            return TARN_EVENT_BT_COMPLETE;
        case TARN_TS_PAUSED:
            return TARN_EVENT_PAUSE;
        case TARN_TS_COMPLETE:
            return TARN_EVENT_COMPLETE;
        case TARN_TS_ERROR:
            return TARN_EVENT_ERROR;
        case TARN_TS_REMOVED:
            return TARN_EVENT_STOP;
        default:
            return 0;  // queued, or a status word this library does not know
    }
}

}  // namespace

TEST(Events, TheTableHoldsWhatEveryCellPromises) {
    // Indexed by the state's number, so the names must follow the order of the TARN_TS values. The
    // assertion below catches a missing name but not a swapped one.
    static const char *const k_names[] = {"none",   "gone",     "active", "seeding", "waiting",
                                          "paused", "complete", "error",  "removed", "other"};
    static_assert(sizeof k_names / sizeof k_names[0] == TARN_TS_COUNT, "a name per state");
    // Ten states before, ten after and both values of cut make 200 cells, each held against
    // promised, which is written without a table so that a wrong cell does not simply repeat
    // itself.
    for (uint8_t before = 0; before < TARN_TS_COUNT; ++before)
        for (uint8_t after = 0; after < TARN_TS_COUNT; ++after)
            for (bool cut : {false, true}) {
                SCOPED_TRACE(std::string(k_names[before]) + " -> " + k_names[after] +
                             (cut ? ", cut" : ", whole"));
                EXPECT_EQ(tarn_event_of(before, after, cut), promised(before, after, cut));
            }
    // TARN_TS_COUNT is the first value past the table. On either side it must give no event
    // instead of reading beyond the cells.
    EXPECT_EQ(tarn_event_of(TARN_TS_COUNT, TARN_TS_ACTIVE, false), 0);
    EXPECT_EQ(tarn_event_of(TARN_TS_ACTIVE, TARN_TS_COUNT, false), 0);
}

TEST(Events, NoneBeforeOrAtTheBaseline) {
    use_clean_fake();
    EXPECT_EQ(tarn_event_count(), 0);
    EXPECT_STREQ(tarn_event_gid(0), "");
    // With no event at the index, the GID reads as an empty text and the kind as an error code, so
    // a caller can tell this from a real kind.
    EXPECT_EQ(tarn_event_kind(0), TARN_ENOTFOUND);
    // The first refresh only sets the baseline: a task that is already active then has not started
    // as far as the events can tell.
    ASSERT_EQ(refresh(one("g", "active")), TARN_OK);
    EXPECT_EQ(tarn_event_count(), 0);
    // Unchanged afterwards: still none.
    ASSERT_EQ(refresh(one("g", "active")), TARN_OK);
    EXPECT_EQ(tarn_event_count(), 0);
}

TEST(Events, EachChangeOfStateGivesTheEventOfTheNewState) {
    struct Case {
        const char *name;
        Round before, after;
        int32_t kind;  // 0: no event
    };
    // Round{} stands for empty but whole lists, so a task that appears after it is truly new and
    // one that disappears into it is truly gone. The torrent rows go from 50 to 100 of 100 bytes
    // or back; the plain download reaches the same total without becoming a seeding task.
    const Case cases[] = {
        {"queued starts", one("g", "waiting"), one("g", "active"), TARN_EVENT_START},
        {"paused resumes", one("g", "paused"), one("g", "active"), TARN_EVENT_START},
        {"new and active", Round{}, one("g", "active"), TARN_EVENT_START},
        {"active pauses", one("g", "active"), one("g", "paused"), TARN_EVENT_PAUSE},
        {"waiting pauses", one("g", "waiting"), one("g", "paused"), TARN_EVENT_PAUSE},
        {"added paused", Round{}, one("g", "paused"), TARN_EVENT_PAUSE},
        {"active removed", one("g", "active"), one("g", "removed"), TARN_EVENT_STOP},
        {"paused removed", one("g", "paused"), one("g", "removed"), TARN_EVENT_STOP},
        {"active completes", one("g", "active"), one("g", "complete"), TARN_EVENT_COMPLETE},
        {"new and complete", Round{}, one("g", "complete"), TARN_EVENT_COMPLETE},
        {"active fails", one("g", "active"), one("g", "error"), TARN_EVENT_ERROR},
        {"waiting fails", one("g", "waiting"), one("g", "error"), TARN_EVENT_ERROR},
        {"torrent reaches its total", one("g", "active", kTorrentHalf),
         one("g", "active", kTorrentDone), TARN_EVENT_BT_COMPLETE},
        {"still seeding", one("g", "active", kTorrentDone), one("g", "active", kTorrentDone), 0},
        {"plain download at its total", one("g", "active"), one("g", "active", kPlainDone), 0},
        {"paused torrent resumes seeding", one("g", "paused", kTorrentHalf),
         one("g", "active", kTorrentDone), TARN_EVENT_BT_COMPLETE},
        {"queued torrent starts seeding", one("g", "waiting"), one("g", "active", kTorrentDone),
         TARN_EVENT_BT_COMPLETE},
        {"new and seeding", Round{}, one("g", "active", kTorrentDone), TARN_EVENT_BT_COMPLETE},
        {"seeding torrent rechecked", one("g", "active", kTorrentDone),
         one("g", "active", kTorrentHalf), 0},
        {"result removed", one("g", "complete"), Round{}, TARN_EVENT_GONE},
        {"active vanishes", one("g", "active"), Round{}, TARN_EVENT_GONE},
        {"unpaused into the queue", one("g", "paused"), one("g", "waiting"), 0},
        {"new and queued", Round{}, one("g", "waiting"), 0},
        {"unknown status word", one("g", "active"), one("g", "sleeping"), 0},
        {"unchanged", one("g", "paused"), one("g", "paused"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        use_clean_fake();
        ASSERT_EQ(refresh(Round{}), TARN_OK);  // "g" forgotten: no history carried over
        ASSERT_EQ(refresh(c.before), TARN_OK);
        ASSERT_EQ(refresh(c.after), TARN_OK);
        std::vector<std::string> want;
        if (c.kind != 0) want.push_back(ev("g", c.kind));
        EXPECT_EQ(events(), want);
        // One request for each of the three refreshes. A needless question about a missing task
        // would make it four.
        EXPECT_EQ(tarn_fake_calls(), 3) << "whole lists need no second request";
    }
}

// Having seeded is remembered across the pause. Back at 100 of 100 bytes the torrent therefore
// gives START, whereas a torrent paused at 50 of 100 and then seen seeding gives BT_COMPLETE, as
// the table of changes above expects.
TEST(Events, ATorrentThatSeededCompletesOnce) {
    use_clean_fake();
    ASSERT_EQ(refresh(one("g", "active", kTorrentHalf)), TARN_OK);
    ASSERT_EQ(refresh(one("g", "active", kTorrentDone)), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("g", TARN_EVENT_BT_COMPLETE)}));
    ASSERT_EQ(refresh(one("g", "paused", kTorrentDone)), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("g", TARN_EVENT_PAUSE)}));
    ASSERT_EQ(refresh(one("g", "active", kTorrentDone)), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("g", TARN_EVENT_START)}));
}

// Events follow the new lists, active then waiting then stopped, which gives c, b, e, a. Tasks
// found in none of them come last; d is reported gone at once because the lists are whole.
TEST(Events, OneEventPerGidInSnapshotOrderThenTheUnlisted) {
    use_clean_fake();
    Round before;
    before.active = {{"a", "active", ""}, {"b", "active", ""}};
    before.waiting = {{"c", "waiting", ""}};
    before.stopped = {{"d", "complete", ""}};
    ASSERT_EQ(refresh(before), TARN_OK);
    Round after;
    after.active = {{"c", "active", ""}, {"c", "active", ""}};  // listed twice: one event
    after.waiting = {{"b", "paused", ""}};
    after.stopped = {{"e", "error", ""}, {"a", "complete", ""}};
    ASSERT_EQ(refresh(after), TARN_OK);
    EXPECT_EQ(events(),
              (std::vector<std::string>{ev("c", TARN_EVENT_START), ev("b", TARN_EVENT_PAUSE),
                                        ev("e", TARN_EVENT_ERROR), ev("a", TARN_EVENT_COMPLETE),
                                        ev("d", TARN_EVENT_GONE)}));
    // The next refresh compares with this one, not with the baseline.
    ASSERT_EQ(refresh(after), TARN_OK);
    EXPECT_EQ(tarn_event_count(), 0);
}

TEST(Events, TasksACutListCouldHideAreAskedAbout) {
    struct Case {
        const char *name;
        Round before, after;
        std::vector<std::pair<std::string, std::string>> daemon;  // gid, status it has
        std::vector<std::string> asked;
        std::vector<std::string> want;
    };
    Round stopped_two;
    stopped_two.stopped = {{"s1", "complete", ""}, {"s2", "error", ""}};
    Round stopped_cut = one("s1", "complete");
    stopped_cut.num_stopped = 2;  // s2 may be beyond the cut
    Round stopped_whole = one("s1", "complete");
    Round waiting_two;
    waiting_two.waiting = {{"w1", "waiting", ""}, {"w2", "paused", ""}};
    Round waiting_cut = one("w1", "waiting");
    waiting_cut.num_waiting = 2;
    // Lists nothing, yet claims five stopped tasks, so only the stopped list is cut.
    Round nothing_cut_stopped;
    nothing_cut_stopped.num_stopped = 5;  // the task may have stopped unseen
    Round nothing_cut_waiting;
    nothing_cut_waiting.num_waiting = 5;
    // Which cut matters depends on the task's last state. An active task may have moved into the
    // waiting or the stopped list, so a cut in either one raises the question. A finished result
    // cannot return to the queue, so in the last row the waiting cut hides nothing and the result
    // is gone without a request. An answer equal to the old state gives no event.
    const Case cases[] = {
        {"stopped list cut, result still there",
         stopped_two,
         stopped_cut,
         {{"s2", "error"}},
         {"s2"},
         {}},
        {"stopped list cut, result forgotten",
         stopped_two,
         stopped_cut,
         {},
         {"s2"},
         {ev("s2", TARN_EVENT_GONE)}},
        {"stopped list whole: gone without asking",
         stopped_two,
         stopped_whole,
         {},
         {},
         {ev("s2", TARN_EVENT_GONE)}},
        {"waiting list cut, task still queued",
         waiting_two,
         waiting_cut,
         {{"w2", "paused"}},
         {"w2"},
         {}},
        {"active task completed beyond the stopped cut",
         one("a", "active"),
         nothing_cut_stopped,
         {{"a", "complete"}},
         {"a"},
         {ev("a", TARN_EVENT_COMPLETE)}},
        {"active task failed beyond the stopped cut",
         one("a", "active"),
         nothing_cut_stopped,
         {{"a", "error"}},
         {"a"},
         {ev("a", TARN_EVENT_ERROR)}},
        {"active task removed beyond the stopped cut",
         one("a", "active"),
         nothing_cut_stopped,
         {{"a", "removed"}},
         {"a"},
         {ev("a", TARN_EVENT_STOP)}},
        {"active task removed and forgotten",
         one("a", "active"),
         nothing_cut_stopped,
         {},
         {"a"},
         {ev("a", TARN_EVENT_GONE)}},
        {"active task paused beyond the waiting cut",
         one("a", "active"),
         nothing_cut_waiting,
         {{"a", "paused"}},
         {"a"},
         {ev("a", TARN_EVENT_PAUSE)}},
        {"stopped task absent, only waiting cut",
         one("s", "complete"),
         nothing_cut_waiting,
         {},
         {},
         {ev("s", TARN_EVENT_GONE)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon d;
        use_daemon(&d);
        for (const auto &g : c.daemon) d.knows(g.first, g.second);
        ASSERT_EQ(refresh(c.before), TARN_OK);
        ASSERT_EQ(refresh(c.after), TARN_OK);
        EXPECT_EQ(events(), c.want);
        EXPECT_EQ(d.asked, c.asked);
        // However many tasks are hidden, one request must carry them all; with none hidden there
        // must be no request.
        EXPECT_EQ(d.second_requests, c.asked.empty() ? 0 : 1);
    }
}

TEST(Events, TheSecondRequestAsksOnlyForTheHiddenWithTheSameKeys) {
    Daemon d;
    use_daemon(&d);
    ASSERT_EQ(tarn_set_token("secret-1234"), TARN_OK);
    Round before;
    before.active = {{"a", "active", ""}, {"b", "active", ""}, {"c", "active", ""}};
    ASSERT_EQ(refresh(before), TARN_OK);
    // b is still listed and must not be asked about. a and c are missing while ten stopped tasks
    // are claimed and none is shown, so both are.
    Round after = one("b", "active");
    after.num_stopped = 10;
    d.knows("a", "complete");
    d.knows("c", "error");
    ASSERT_EQ(refresh(after), TARN_OK);
    const std::string keys =
        R"(["gid","status","totalLength","completedLength","downloadSpeed","uploadSpeed",)"
        R"("connections","errorCode","errorMessage","dir","files","bittorrent"])";
    // The comparison starts at "method" so that it does not depend on the request's id. From there
    // on the text is exact: the token is repeated in each inner call, and a comes before c as in
    // the previous refresh.
    EXPECT_EQ(d.asked_body.substr(d.asked_body.find(R"("method")")),
              R"("method":"system.multicall","params":[[)"
              R"({"methodName":"aria2.tellStatus","params":["token:secret-1234","a",)" +
                  keys + "]}," +
                  R"({"methodName":"aria2.tellStatus","params":["token:secret-1234","c",)" + keys +
                  "]}]]}");
    EXPECT_EQ(events(),
              (std::vector<std::string>{ev("a", TARN_EVENT_COMPLETE), ev("c", TARN_EVENT_ERROR)}));
    // Resolved tasks leave the baseline: the next refresh asks nothing.
    ASSERT_EQ(refresh(after), TARN_OK);
    EXPECT_EQ(d.second_requests, 1);
    EXPECT_EQ(tarn_event_count(), 0);
}

TEST(Events, ResultsListNewestFirstSoUnseenOnesBeforeTheKnownAreNews) {
    struct Case {
        const char *name;
        std::vector<Task> before, after;
        std::vector<std::string> want;
    };
    // These rounds send no numStoppedTotal, so only the position in the newest-first list tells
    // new from old. Results ahead of a known one are new, and those behind it are older ones now
    // in view. With no known result left on the page, every unseen one counts as new.
    const Case cases[] = {
        {"new results ahead of a known one",
         {{"k", "complete", ""}},
         {{"n1", "complete", ""}, {"n2", "error", ""}, {"k", "complete", ""}},
         {ev("n1", TARN_EVENT_COMPLETE), ev("n2", TARN_EVENT_ERROR)}},
        {"an older result behind a known one",
         {{"k", "complete", ""}},
         {{"k", "complete", ""}, {"old", "complete", ""}},
         {}},
        {"the known ones pushed out by new ones",
         {{"k", "complete", ""}},
         {{"n1", "removed", ""}},
         {ev("n1", TARN_EVENT_STOP)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon d;
        use_daemon(&d);
        // In the last row k has left the page and is asked about. It is still complete, so being
        // pushed out gives no event for it.
        d.knows("k", "complete");
        Round before;
        before.stopped = c.before;
        before.num_stopped = 20;
        Round after;
        after.stopped = c.after;
        after.num_stopped = 20;
        ASSERT_EQ(refresh(before), TARN_OK);
        ASSERT_EQ(refresh(after), TARN_OK);
        EXPECT_EQ(events(), c.want);
    }
}

TEST(Events, TheDaemonsCountOfResultsSaysWhichUnseenResultsAreNew) {
    // Twenty results, the previous refresh listing k1 and k2 of them (or
    // none); numStoppedTotal only grows, so its growth is how many of the
    // newest-first list are new, whatever the previous list showed.
    struct Case {
        const char *name;
        std::vector<Task> before, after;
        int total_before, total_after;
        std::vector<std::string> want;
        bool kept;  // the daemon still holds k1 and k2, beyond the cut
    };
    const std::vector<Task> known = {{"k1", "complete", ""}, {"k2", "complete", ""}};
    // The growth of the total is 0, 0, 2 and 1, and just that many results at the head of the list
    // may be news. In the second row this overrides the rule by position, which would take o1 and
    // o2 for new because no known result is left. In the last row n1 is within the one new place
    // and o1 is not.
    const Case cases[] = {
        {"a longer list shows older results",
         {},
         {{"o1", "complete", ""}, {"o2", "error", ""}},
         20,
         20,
         {},
         false},
        {"the listed results removed, older ones show",
         known,
         {{"o1", "complete", ""}, {"o2", "error", ""}},
         20,
         20,
         {ev("k1", TARN_EVENT_GONE), ev("k2", TARN_EVENT_GONE)},
         false},
        {"new results pushed the known ones out",
         known,
         {{"n1", "complete", ""}, {"n2", "removed", ""}},
         20,
         22,
         {ev("n1", TARN_EVENT_COMPLETE), ev("n2", TARN_EVENT_STOP)},
         true},
        {"one new result ahead of older unseen ones",
         {},
         {{"n1", "error", ""}, {"o1", "complete", ""}},
         20,
         21,
         {ev("n1", TARN_EVENT_ERROR)},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon d;
        use_daemon(&d);
        // Results the daemon does not keep are answered as not found, which turns their absence
        // into GONE; kept ones are answered with their old state and give nothing.
        if (c.kept)
            for (const Task &t : known) d.knows(t.gid, t.status);
        Round before;
        before.stopped = c.before;
        before.num_stopped = 20;
        before.stopped_total = c.total_before;
        Round after;
        after.stopped = c.after;
        after.num_stopped = 20;
        after.stopped_total = c.total_after;
        ASSERT_EQ(refresh(before), TARN_OK);
        ASSERT_EQ(refresh(after), TARN_OK);
        EXPECT_EQ(events(), c.want);
    }
}

// The baseline claims three waiting tasks and shows none, so p9 may have been one of them, paused
// all along. After a whole baseline the same task would give PAUSE.
TEST(Events, NewlyListedQueuedTasksBehindAWaitingCutAreNotNews) {
    use_clean_fake();
    Round before;
    before.num_waiting = 3;
    ASSERT_EQ(refresh(before), TARN_OK);
    ASSERT_EQ(refresh(one("p9", "paused")), TARN_OK);
    EXPECT_EQ(tarn_event_count(), 0);
}

TEST(Events, WithoutReadableFiguresAFullPageCountsAsCut) {
    Daemon d;
    use_daemon(&d);
    d.knows("y", "complete");
    // One figure is not a number and the others are missing, so the length of a list against the
    // requested maximum is all there is to judge a cut by.
    std::string stat = R"({"numWaiting":"lots"})";
    // Gives the same five results as answer_of, but with the unusable figures and with only the
    // stopped list to vary.
    auto answer = [&](const std::string &stopped) {
        return R"({"id":1,"jsonrpc":"2.0","result":[[)" + stat + "],[[]],[[]],[" + stopped +
               R"(],[{"sessionId":"s1"}]]})";
    };
    ASSERT_EQ(tarn_fake_route("system.multicall", nullptr, 0, 200,
                              answer(R"([{"gid":"x","status":"complete"},)"
                                     R"({"gid":"y","status":"complete"}])")
                                  .c_str()),
              TARN_OK);
    ASSERT_EQ(tarn_refresh(5, 2), TARN_OK);
    ASSERT_EQ(tarn_fake_route("system.multicall", nullptr, 0, 200,
                              answer(R"([{"gid":"z","status":"complete"},)"
                                     R"({"gid":"x","status":"complete"}])")
                                  .c_str()),
              TARN_OK);
    ASSERT_EQ(tarn_refresh(5, 2), TARN_OK);  // a full page of 2: y may be beyond it
    EXPECT_EQ(d.asked, (std::vector<std::string>{"y"}));
    EXPECT_EQ(events(), (std::vector<std::string>{ev("z", TARN_EVENT_COMPLETE)}));
    // No new route is set, so the same two results come back. y is missing from a list that now
    // counts as whole, yet gives no GONE: it left the baseline once it was asked about.
    ASSERT_EQ(tarn_refresh(5, 3), TARN_OK);  // 2 of at most 3: whole
    EXPECT_EQ(tarn_event_count(), 0);
    EXPECT_EQ(d.second_requests, 1);
    ASSERT_EQ(tarn_fake_route("system.multicall", nullptr, 0, 200,
                              answer(R"([{"gid":"x","status":"complete"}])").c_str()),
              TARN_OK);
    // One result of at most three is a whole list, so z is gone without a second request.
    ASSERT_EQ(tarn_refresh(5, 3), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("z", TARN_EVENT_GONE)}));
    EXPECT_EQ(d.second_requests, 1);
}

// When the session changes, the states of tasks that came back are taken over without comparing
// them. Otherwise failed would give START and queued would give PAUSE. Only done, which is missing
// from whole lists, gives an event.
TEST(Events, ARestartedDaemonGivesNoEventsForTasksThatCameBack) {
    Daemon d;
    use_daemon(&d);
    Round before;
    before.active = {{"run", "active", ""}, {"seed", "active", kTorrentDone}};
    before.waiting = {{"held", "paused", ""}, {"queued", "waiting", ""}};
    before.stopped = {{"done", "complete", ""}, {"failed", "error", ""}};
    ASSERT_EQ(refresh(before), TARN_OK);
    // The session file brings back what was not finished, under the same
    // GIDs; completed results do not come back, failed ones run again.
    Round after;
    after.session = "s2";
    after.active = {{"failed", "active", ""}, {"seed", "active", kTorrentHalf}};
    after.waiting = {{"run", "waiting", ""}, {"held", "paused", ""}, {"queued", "paused", ""}};
    ASSERT_EQ(refresh(after), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("done", TARN_EVENT_GONE)}));
    // Once it runs again, the same session: the rechecked torrent does not
    // complete twice, and a task that really starts is news again.
    Round later = after;
    // The copy keeps session s2, so changes count again: run goes from waiting to active and
    // failed from active to error. The torrent moves from 50 back to 100 bytes, but it was already
    // seeding before the restart and stays silent.
    later.active = {{"run", "active", ""}, {"seed", "active", kTorrentDone}};
    later.waiting = {{"held", "paused", ""}, {"queued", "paused", ""}};
    later.stopped = {{"failed", "error", ""}};
    ASSERT_EQ(refresh(later), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("run", TARN_EVENT_START),
                                                  ev("failed", TARN_EVENT_ERROR)}));
    EXPECT_EQ(d.second_requests, 0);
}

TEST(Events, AFailedSecondRequestFailsTheRefreshAndKeepsEverything) {
    struct Case {
        const char *name;
        bool transport_fails;
        std::string result;  // the second answer's result, "" for the daemon's table
        int32_t want;
        const char *error;
    };
    // Only a "not found" error may be read as a task that is gone. Unauthorized must fail the
    // refresh with its own status, and so must too few results or a result that is no task, since
    // guessing would report false events.
    const Case cases[] = {
        {"transport fails", true, "", TARN_ETRANSPORT, "transport: unknown"},
        {"another error", false, R"([{"code":1,"message":"Unauthorized"}])", TARN_EAUTH,
         "daemon rejected the token"},
        {"fewer answers", false, "[]", TARN_EPROTO,
         "system.multicall answer does not hold one result per aria2.tellStatus"},
        {"not a task", false, "[[7]]", TARN_EPROTO,
         "aria2.tellStatus answered something other than a task"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon d;
        use_daemon(&d);
        Round r0;
        r0.active = {{"a", "active", ""}, {"b", "active", ""}};
        ASSERT_EQ(refresh(r0), TARN_OK);
        Round r1 = r0;
        r1.active = {{"a", "active", ""}};
        r1.waiting = {{"b", "paused", ""}};
        // This second refresh gives the test something to lose: one event and two listed tasks,
        // both of which have to survive the failure.
        ASSERT_EQ(refresh(r1), TARN_OK);
        ASSERT_EQ(events(), (std::vector<std::string>{ev("b", TARN_EVENT_PAUSE)}));

        d.fail_second = c.transport_fails;
        d.raw_result = c.result;
        Round r2 = one("b", "paused");
        r2.num_stopped = 3;  // a may have stopped beyond the cut
        EXPECT_STATUS(refresh(r2), c.want);
        EXPECT_STREQ(tarn_last_error(), c.error);
        EXPECT_EQ(d.asked, (std::vector<std::string>{"a"}));
        // The refresh's first answer had already arrived without a, so seeing a and b here shows
        // that nothing of it was taken over before the second request succeeded.
        EXPECT_EQ(events(), (std::vector<std::string>{ev("b", TARN_EVENT_PAUSE)}));
        ASSERT_EQ(tarn_task_count(), 2);
        EXPECT_STREQ(tarn_task_gid(0), "a");

        // The baseline stayed too: the same answer, asked again, is news.
        d.fail_second = false;
        d.raw_result.clear();
        d.knows("a", "complete");
        ASSERT_EQ(refresh(r2), TARN_OK);
        EXPECT_EQ(events(), (std::vector<std::string>{ev("a", TARN_EVENT_COMPLETE)}));
    }
}

// A GID of 63 characters is the longest that takes part; an empty one and one of 64 are left out.
// Otherwise the empty second refresh would report both as gone. The ":1" in the last check pins
// the number of TARN_EVENT_START.
TEST(Events, TasksWithoutAUsableGidTakeNoPart) {
    use_clean_fake();
    Round before;
    before.active = {{"", "active", ""}, {std::string(64, 'g'), "active", ""}};
    ASSERT_EQ(refresh(before), TARN_OK);
    ASSERT_EQ(refresh(Round{}), TARN_OK);
    EXPECT_EQ(tarn_event_count(), 0);
    Round after;
    after.active = {{std::string(63, 'h'), "active", ""}};
    ASSERT_EQ(refresh(after), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{std::string(63, 'h') + ":1"}));
}

// The tellActive answer replaces the task list with an empty one but touches neither the events
// nor the baseline. Had it become the baseline, the last refresh would see g as a newly added
// paused task and give PAUSE again.
TEST(Events, OtherListingsLeaveEventsAlone) {
    use_clean_fake();
    ASSERT_EQ(refresh(one("g", "active")), TARN_OK);
    ASSERT_EQ(refresh(one("g", "paused")), TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.tellActive", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"result":[]})"),
              TARN_OK);
    ASSERT_EQ(tarn_tell_active(), TARN_OK);
    EXPECT_EQ(tarn_task_count(), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("g", TARN_EVENT_PAUSE)}));
    // And the next refresh still compares with the last refresh.
    ASSERT_EQ(refresh(one("g", "paused")), TARN_OK);
    EXPECT_EQ(tarn_event_count(), 0);
}

TEST(Events, SixteenHexDigitGidsAndOtherTextsNeverMeetByKey) {
    // A GID of 16 hex digits is its own key; any other text is hashed. Two
    // texts with one key must still be told apart by their text.
    use_clean_fake();
    Round before;
    // The two GIDs differ only in letter case. The lower-case one is paused while the upper-case
    // one stays active, so a match that ignored case could pair either task with the other's
    // state; the single event must name the lower-case text.
    before.active = {{"2089b05ecca3d829", "active", ""}, {"2089B05ECCA3D829", "active", ""}};
    ASSERT_EQ(refresh(before), TARN_OK);
    Round after;
    after.active = {{"2089B05ECCA3D829", "active", ""}};
    after.waiting = {{"2089b05ecca3d829", "paused", ""}};
    ASSERT_EQ(refresh(after), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("2089b05ecca3d829", TARN_EVENT_PAUSE)}));
}
