// Events between refreshes: every kind from the state a GID had to the one
// it has, the baseline, one event per GID, and the rule for lists cut by
// waiting_max / stopped_max (no GONE, and no invented news, for a task the
// cut may merely have hidden).
#include <string>
#include <vector>

#include "support.h"

namespace {

struct Task {
    std::string gid;
    std::string status;
    std::string extra;  // further members, e.g. lengths and "bittorrent"
};

struct Round {
    std::vector<Task> active, waiting, stopped;
    int num_waiting = -1;  // what the global figures count; -1: as listed
    int num_stopped = -1;
};

std::string list_json(const std::vector<Task> &tasks) {
    std::string s = "[";
    for (const Task &t : tasks) {
        if (s.size() > 1) s += ",";
        s += R"({"gid":")" + t.gid + R"(","status":")" + t.status + "\"" +
             (t.extra.empty() ? "" : "," + t.extra) + "}";
    }
    return s + "]";
}

// Answers the next refresh with r and runs it.
int32_t refresh(const Round &r) {
    int nw = r.num_waiting >= 0 ? r.num_waiting : static_cast<int>(r.waiting.size());
    int ns = r.num_stopped >= 0 ? r.num_stopped : static_cast<int>(r.stopped.size());
    std::string stat = R"({"downloadSpeed":"0","uploadSpeed":"0","numActive":")" +
                       std::to_string(r.active.size()) + R"(","numWaiting":")" +
                       std::to_string(nw) + R"(","numStopped":")" + std::to_string(ns) + "\"}";
    std::string answer = R"({"id":1,"jsonrpc":"2.0","result":[[)" + stat + "],[" +
                         list_json(r.active) + "],[" + list_json(r.waiting) + "],[" +
                         list_json(r.stopped) + "]]}";
    if (tarn_fake_route("system.multicall", nullptr, 0, 200, answer.c_str()) != TARN_OK)
        return TARN_ENOMEM;
    return tarn_refresh(100, 100);
}

std::vector<std::string> events() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < tarn_event_count(); ++i)
        out.push_back(std::string(tarn_event_gid(i)) + ":" + std::to_string(tarn_event_kind(i)));
    return out;
}

std::string ev(const char *gid, int32_t kind) {
    return std::string(gid) + ":" + std::to_string(kind);
}

// Puts a task of the given status into the list that holds it.
Round one(const std::string &gid, const std::string &status, const std::string &extra = "") {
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

constexpr const char *kTorrentHalf =
    R"("totalLength":"100","completedLength":"50","bittorrent":{"info":{"name":"t"}})";
constexpr const char *kTorrentDone =
    R"("totalLength":"100","completedLength":"100","bittorrent":{"info":{"name":"t"}})";
constexpr const char *kPlainDone = R"("totalLength":"100","completedLength":"100")";

}  // namespace

TEST(Events, NoneBeforeOrAtTheBaseline) {
    use_clean_fake();
    EXPECT_EQ(tarn_event_count(), 0);
    EXPECT_STREQ(tarn_event_gid(0), "");
    EXPECT_EQ(tarn_event_kind(0), TARN_ENOTFOUND);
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
         one("g", "active", kTorrentDone), TARN_EVENT_START},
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
        ASSERT_EQ(refresh(c.before), TARN_OK);
        ASSERT_EQ(refresh(c.after), TARN_OK);
        std::vector<std::string> want;
        if (c.kind != 0) want.push_back(ev("g", c.kind));
        EXPECT_EQ(events(), want);
    }
}

TEST(Events, OneEventPerGidInSnapshotOrderGoneLast) {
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

TEST(Events, CutListsInventNothing) {
    struct Case {
        const char *name;
        Round before, after;
        std::vector<std::string> want;
    };
    Round stopped_two;
    stopped_two.stopped = {{"s1", "complete", ""}, {"s2", "error", ""}};
    Round stopped_cut = one("s1", "complete");
    stopped_cut.num_stopped = 2;  // s2 is still there, beyond the cut
    Round stopped_whole = one("s1", "complete");
    Round waiting_two;
    waiting_two.waiting = {{"w1", "waiting", ""}, {"w2", "paused", ""}};
    Round waiting_cut = one("w1", "waiting");
    waiting_cut.num_waiting = 2;
    Round active_then_cut_stopped;
    active_then_cut_stopped.num_stopped = 5;  // the task may have stopped unseen
    Round active_then_cut_waiting;
    active_then_cut_waiting.num_waiting = 5;
    Round new_behind_cut = one("s9", "complete");
    Round paused_behind_cut = one("p9", "paused");
    Round before_stopped_cut;
    before_stopped_cut.num_stopped = 3;
    Round before_waiting_cut;
    before_waiting_cut.num_waiting = 3;
    const Case cases[] = {
        {"stopped list cut: no GONE", stopped_two, stopped_cut, {}},
        {"stopped list whole: GONE", stopped_two, stopped_whole, {ev("s2", TARN_EVENT_GONE)}},
        {"waiting list cut: no GONE", waiting_two, waiting_cut, {}},
        {"active task absent, stopped cut", one("a", "active"), active_then_cut_stopped, {}},
        {"active task absent, waiting cut", one("a", "active"), active_then_cut_waiting, {}},
        {"stopped task absent, only waiting cut",
         one("s", "complete"),
         active_then_cut_waiting,
         {ev("s", TARN_EVENT_GONE)}},
        {"newly listed result, stopped list was cut", before_stopped_cut, new_behind_cut, {}},
        {"newly listed paused task, waiting list was cut",
         before_waiting_cut,
         paused_behind_cut,
         {}},
        {"newly listed result, only waiting was cut",
         before_waiting_cut,
         new_behind_cut,
         {ev("s9", TARN_EVENT_COMPLETE)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        use_clean_fake();
        ASSERT_EQ(refresh(c.before), TARN_OK);
        ASSERT_EQ(refresh(c.after), TARN_OK);
        EXPECT_EQ(events(), c.want);
    }
}

TEST(Events, WithoutReadableFiguresAFullPageCountsAsCut) {
    use_clean_fake();
    std::string stat = R"({"numWaiting":"lots"})";
    auto answer = [&](const std::string &stopped) {
        return R"({"id":1,"jsonrpc":"2.0","result":[[)" + stat + "],[[]],[[]],[" + stopped + "]]}";
    };
    ASSERT_EQ(tarn_fake_route("system.multicall", nullptr, 0, 200,
                              answer(R"([{"gid":"x","status":"complete"},)"
                                     R"({"gid":"y","status":"complete"}])")
                                  .c_str()),
              TARN_OK);
    ASSERT_EQ(tarn_refresh(5, 2), TARN_OK);
    ASSERT_EQ(tarn_fake_route("system.multicall", nullptr, 0, 200,
                              answer(R"([{"gid":"x","status":"complete"},)"
                                     R"({"gid":"z","status":"complete"}])")
                                  .c_str()),
              TARN_OK);
    ASSERT_EQ(tarn_refresh(5, 2), TARN_OK);  // a full page of 2: y may be beyond it
    EXPECT_EQ(events(), (std::vector<std::string>{}));
    ASSERT_EQ(tarn_refresh(5, 3), TARN_OK);  // 2 of at most 3: whole
    EXPECT_EQ(tarn_event_count(), 0);
    ASSERT_EQ(tarn_fake_route("system.multicall", nullptr, 0, 200,
                              answer(R"([{"gid":"x","status":"complete"}])").c_str()),
              TARN_OK);
    ASSERT_EQ(tarn_refresh(5, 3), TARN_OK);
    EXPECT_EQ(events(), (std::vector<std::string>{ev("z", TARN_EVENT_GONE)}));
}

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
