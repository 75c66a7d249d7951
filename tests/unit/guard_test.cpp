// The write guard: the arming state machine, what every guarded export does
// while disarmed (nothing at all, but say so) and sends once armed, the
// order of the guard and the argument checks, and the second shutdown stage.
#include <cstdlib>
#include <string>

#include "support.h"

namespace {

// The `own` texts in kGuarded and the scripted daemon answers repeat this GID literally inside raw
// strings, so a change here has to be made there too, or the body comparisons fail.
constexpr const char *kGid = "2089b05ecca3d829";
constexpr const char *kToken = "secret-1234";
constexpr const char *kOk = R"({"jsonrpc":"2.0","id":1,"result":"OK"})";
// Second-stage refusal, expected when writes are armed but shutdown is not. It names
// aria2.shutdown for the force variant as well. With writes disarmed, shutdown gets the text of
// refusal() instead.
constexpr const char *kShutdownRefusal =
    "aria2.shutdown refused: tarn_arm_shutdown(1) is required in addition to "
    "tarn_arm_writes(1); no request was sent";

// A bencoded dictionary of 23 bytes, d4:infod4:name5:a.isoee. It is a byte array, not a string
// literal, so sizeof counts no terminating NUL. The "add torrent" row expects these 23 bytes as 32
// base64 characters ending in one '='; a changed byte needs new base64 there.
const uint8_t kTorrent[] = {'d', '4', ':', 'i', 'n', 'f', 'o', 'd', '4', ':', 'n', 'a',
                            'm', 'e', '5', ':', 'a', '.', 'i', 's', 'o', 'e', 'e'};

// The compact request the daemon should receive: own is the method's own
// parameters as JSON text without brackets, empty for a method that has none.
std::string envelope(int64_t id, const char *method, const std::string &own,
                     const std::string &token) {
    std::string params;
    if (!token.empty()) params = "\"token:" + token + "\"";
    // The comma goes in only if the token came first. Token "secret-1234" and own 5 give
    // "token:secret-1234",5 while an empty token gives just 5. Both pieces are pasted in without
    // escaping, so own must already be valid JSON.
    if (!own.empty()) params += (params.empty() ? "" : ",") + own;
    std::string s =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
    // With neither token nor own parameters the params member is left out entirely rather than
    // sent as an empty array. Bodies are compared as whole strings, so member order and the
    // absence of spaces count too.
    if (!params.empty()) s += R"(,"params":[)" + params + "]";
    return s + "}";
}

// First-stage refusal, for writes that are not armed. The caller passes the method the refusal
// names, which for two of the force variants is not the method sent.
std::string refusal(const char *method) {
    return std::string(method) +
           " refused: writes not armed (tarn_arm_writes(1)); no request was sent";
}

// Reads the request id out of a posted body: it skips the five characters of "id": and lets
// strtoll stop at the following comma, so a body with "id":7,"method" gives 7. A body without an
// id gives -1. The first match is the envelope's own id, because the id stands before the params.
int64_t sent_id(const std::string &body) {
    size_t at = body.find("\"id\":");
    return at == std::string::npos ? -1 : std::strtoll(body.c_str() + at + 5, nullptr, 10);
}

// One row drives both the refusal test and the armed test, so a new guarded export needs only a
// row here to be covered by both. The calls are plain function pointers: their lambdas can capture
// nothing and use only constants of namespace scope.
struct Guarded {
    const char *name;
    int32_t (*call)();
    const char *refused_as;  // the method the refusal names
    const char *method;      // the method sent once armed
    const char *own;         // its own parameters, without brackets
};

// Every guarded export of the library, each force variant on a row of its
// own because the refusal does not always name the method sent.
const Guarded kGuarded[] = {
    {"pause", [] { return tarn_pause(kGid, 0); }, "aria2.pause", "aria2.pause",
     R"("2089b05ecca3d829")"},
    {"force pause", [] { return tarn_pause(kGid, 1); }, "aria2.forcePause", "aria2.forcePause",
     R"("2089b05ecca3d829")"},
    {"pause all", [] { return tarn_pause_all(0); }, "aria2.pauseAll", "aria2.pauseAll", ""},
    {"force pause all", [] { return tarn_pause_all(1); }, "aria2.pauseAll", "aria2.forcePauseAll",
     ""},
    {"unpause", [] { return tarn_unpause(kGid); }, "aria2.unpause", "aria2.unpause",
     R"("2089b05ecca3d829")"},
    {"unpause all", [] { return tarn_unpause_all(); }, "aria2.unpauseAll", "aria2.unpauseAll", ""},
    {"remove", [] { return tarn_remove(kGid, 0); }, "aria2.remove", "aria2.remove",
     R"("2089b05ecca3d829")"},
    {"force remove", [] { return tarn_remove(kGid, 7); }, "aria2.forceRemove", "aria2.forceRemove",
     R"("2089b05ecca3d829")"},
    {"remove download result", [] { return tarn_remove_download_result(kGid); },
     "aria2.removeDownloadResult", "aria2.removeDownloadResult", R"("2089b05ecca3d829")"},
    {"purge download results", [] { return tarn_purge_download_result(); },
     "aria2.purgeDownloadResult", "aria2.purgeDownloadResult", ""},
    {"save session", [] { return tarn_save_session(); }, "aria2.saveSession", "aria2.saveSession",
     ""},
    {"shutdown", [] { return tarn_shutdown_server(0); }, "aria2.shutdown", "aria2.shutdown", ""},
    {"force shutdown", [] { return tarn_shutdown_server(-1); }, "aria2.shutdown",
     "aria2.forceShutdown", ""},
    {"change option", [] { return tarn_change_option(kGid, "max-download-limit", "0"); },
     "aria2.changeOption", "aria2.changeOption",
     R"("2089b05ecca3d829",{"max-download-limit":"0"})"},
    {"change global option",
     [] { return tarn_change_global_option("max-overall-upload-limit", "10K"); },
     "aria2.changeGlobalOption", "aria2.changeGlobalOption",
     R"({"max-overall-upload-limit":"10K"})"},
    {"change position", [] { return tarn_change_position(kGid, -1, TARN_POS_CUR); },
     "aria2.changePosition", "aria2.changePosition", R"("2089b05ecca3d829",-1,"POS_CUR")"},
    {"change uri", [] { return tarn_change_uri(kGid, "http://example.org/a.iso", 0); },
     "aria2.changeUri", "aria2.changeUri",
     R"("2089b05ecca3d829",1,[],["http://example.org/a.iso"],0)"},
    {"add uri", [] { return tarn_add_uri("http://example.org/a.iso", "/downloads", "a.iso"); },
     "aria2.addUri", "aria2.addUri",
     R"(["http://example.org/a.iso"],{"dir":"/downloads","out":"a.iso"})"},
    {"add torrent", [] { return tarn_add_torrent(kTorrent, sizeof kTorrent, "/downloads"); },
     "aria2.addTorrent", "aria2.addTorrent",
     R"("ZDQ6aW5mb2Q0Om5hbWU1OmEuaXNvZWU=",[],{"dir":"/downloads"})"},
    {"add magnet", [] { return tarn_add_magnet("magnet:?xt=urn:btih:abc", "/downloads"); },
     "aria2.addUri", "aria2.addUri", R"(["magnet:?xt=urn:btih:abc"],{"dir":"/downloads"})"},
};

// Three states for two flags: kWrites has only writes armed, kFull has both. The fourth
// combination, shutdown armed without writes, is not allowed and current() reports it as a
// failure.
enum State { kDisarmed, kWrites, kFull };

// Reaches a state from any other by first disarming writes, which also drops the shutdown arming.
// Writes must then be armed before shutdown, because arming shutdown while disarmed has no effect.
// It uses the very functions under test, so the transition test checks current() after calling it.
void enter(State s) {
    tarn_arm_writes(0);
    if (s != kDisarmed) tarn_arm_writes(1);
    if (s == kFull) tarn_arm_shutdown(1);
}

// Folds the two flags into a State. The checks are EXPECT because fatal assertions work only in
// functions returning void; after a failed check a value still comes back, and the forbidden
// combination reads as kFull.
State current() {
    int32_t w = tarn_writes_armed(), s = tarn_shutdown_armed();
    EXPECT_TRUE(w == 0 || w == 1);
    EXPECT_TRUE(s == 0 || s == 1);
    EXPECT_FALSE(s == 1 && w == 0) << "shutdown armed without writes";
    return s == 1 ? kFull : (w == 1 ? kWrites : kDisarmed);
}

}  // namespace

// Resets nothing beforehand, so it looks at the arming exactly as the process has it when the test
// begins.
TEST(Guard, StartsDisarmed) {
    EXPECT_EQ(tarn_writes_armed(), 0);
    EXPECT_EQ(tarn_shutdown_armed(), 0);
}

TEST(Guard, ArmingFollowsItsTransitionTable) {
    struct Transition {
        const char *name;
        State from;
        int32_t (*arm)(int32_t);
        int32_t flag;
        State to;
    };
    // Each starting state meets both functions with a zero and a nonzero flag. Any nonzero flag
    // arms, hence the rows with -1, 2 and -5. The two stages are not symmetric: disarming writes
    // from kFull lands in kDisarmed, while disarming shutdown from kFull lands in kWrites.
    const Transition cases[] = {
        {"disarm writes from disarmed", kDisarmed, tarn_arm_writes, 0, kDisarmed},
        {"disarm writes from writes", kWrites, tarn_arm_writes, 0, kDisarmed},
        {"disarm writes from full also disarms shutdown", kFull, tarn_arm_writes, 0, kDisarmed},
        {"arm writes from disarmed", kDisarmed, tarn_arm_writes, 1, kWrites},
        {"arm writes with a negative flag", kDisarmed, tarn_arm_writes, -1, kWrites},
        {"arm writes again", kWrites, tarn_arm_writes, 2, kWrites},
        {"arm writes again keeps shutdown", kFull, tarn_arm_writes, 1, kFull},
        {"arm shutdown over writes", kWrites, tarn_arm_shutdown, 1, kFull},
        {"arm shutdown with a negative flag", kWrites, tarn_arm_shutdown, -5, kFull},
        {"arm shutdown again", kFull, tarn_arm_shutdown, 1, kFull},
        {"disarm shutdown", kFull, tarn_arm_shutdown, 0, kWrites},
        {"disarm shutdown over writes only", kWrites, tarn_arm_shutdown, 0, kWrites},
        {"arm shutdown while disarmed does nothing", kDisarmed, tarn_arm_shutdown, 1, kDisarmed},
        {"disarm shutdown while disarmed", kDisarmed, tarn_arm_shutdown, 0, kDisarmed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        enter(c.from);
        // Fatal, because a row that begins in the wrong state would test some other transition
        // than the one it names.
        ASSERT_EQ(current(), c.from);
        // The status is TARN_OK even where nothing changes, as when shutdown is armed while
        // disarmed, so a caller learns the outcome from the armed getters and not from this return
        // value.
        EXPECT_EQ(c.arm(c.flag), TARN_OK);
        EXPECT_EQ(current(), c.to);
    }
}

// Places each refused call between two successful tarn_get_version calls and compares what can be
// observed on either side. Nothing here disarms writes, so the test relies on them being disarmed
// once use_clean_fake has run.
TEST(Guard, RefusesEveryWriteWhileDisarmedAndTouchesNothing) {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("aria2.tellActive", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"result":[{"gid":"2089b05ecca3d829"}]})"),
              TARN_OK);
    ASSERT_EQ(tarn_fake_route("aria2.getVersion", nullptr, 0, 200,
                              R"({"jsonrpc":"2.0","id":1,"result":{"version":"1.36.0"}})"),
              TARN_OK);
    // The catch-all route would let a write that got past the guard succeed, so the leak shows up
    // as a wrong status and a higher call count instead of looking like a transport failure.
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    ASSERT_EQ(tarn_set_token(kToken), TARN_OK);
    // Fills the task list with one entry, so that a refusal which cleared or replaced the list
    // would show in tarn_task_count.
    ASSERT_EQ(tarn_tell_active(), TARN_OK);
    ASSERT_EQ(tarn_task_count(), 1);

    for (const auto &c : kGuarded) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tarn_get_version(), TARN_OK);
        const int64_t id_before = sent_id(tarn_fake_last_body());
        // Copied into a string, since a kept pointer might end up being compared with the same,
        // already overwritten buffer.
        const std::string result_before = tarn_result_json();
        const int calls = tarn_fake_calls();

        EXPECT_STATUS(c.call(), TARN_EREFUSED);
        EXPECT_EQ(std::string(tarn_last_error()), refusal(c.refused_as));
        // The version call just before was answered with HTTP 200, so the zero shows that a
        // refusal resets the status of the previous exchange and does not leave it standing.
        EXPECT_EQ(tarn_last_http_code(), 0);
        EXPECT_EQ(tarn_last_rpc_error_code(), 0);
        EXPECT_STREQ(tarn_last_rpc_error_message(), "");
        EXPECT_EQ(tarn_fake_calls(), calls) << "a refused write posts nothing";
        EXPECT_EQ(std::string(tarn_result_json()), result_before);
        EXPECT_EQ(tarn_task_count(), 1);

        ASSERT_EQ(tarn_get_version(), TARN_OK);
        // If the first version call went out with id 7, this one must carry 8; a refused call that
        // had drawn an id would make it 9.
        EXPECT_EQ(sent_id(tarn_fake_last_body()), id_before + 1) << "the refusal used up no id";
    }
}

// Runs the whole table twice, first without a token and then with one, and compares each posted
// body in full with envelope().
TEST(Guard, ArmedWritesSendExactlyTheirRequest) {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    tarn_arm_writes(1);
    tarn_arm_shutdown(1);
    // Counts on through both token passes, since changing the token does not restart the ids: the
    // 20 rows take 1 to 20 without a token and 21 to 40 with it. Any further request added to the
    // loop would shift the expected ids.
    int64_t id = 0;
    for (const char *token : {"", kToken}) {
        ASSERT_EQ(tarn_set_token(token), TARN_OK);
        for (const auto &c : kGuarded) {
            SCOPED_TRACE(std::string(c.name) +
                         (token[0] != '\0' ? " with token" : " without token"));
            const int calls = tarn_fake_calls(), writes = tarn_fake_write_calls();
            EXPECT_STATUS(c.call(), TARN_OK);
            EXPECT_EQ(std::string(tarn_fake_last_body()), envelope(++id, c.method, c.own, token));
            EXPECT_EQ(tarn_fake_calls(), calls + 1);
            EXPECT_EQ(tarn_fake_write_calls(), writes + 1);
            EXPECT_STREQ(tarn_fake_last_method(), c.method);
            // The result is kept as JSON text, so a string result still has its quotes.
            EXPECT_EQ(std::string(tarn_result_json()), "\"OK\"");
        }
    }
    // By now both shutdown rows have succeeded in each pass, and neither stage has been disarmed
    // by it.
    EXPECT_EQ(current(), kFull) << "no exchange outcome touches the arming";
}

// Fixes the order of checks by making the same bad calls disarmed and then armed. Disarmed, the
// refusal wins over the bad argument. tarn_change_option is the exception: its GID is checked
// before the guard, its key and value after.
TEST(Guard, ComesBeforeArgumentChecksExceptForTheOptionGid) {
    use_clean_fake();
    // The version call is scripted to fail so that it leaves a recognizable error behind, which
    // shows whether the call after it wrote an error of its own.
    ASSERT_EQ(tarn_fake_route(
                  "aria2.getVersion", nullptr, 0, 200,
                  R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"earlier failure"}})"),
              TARN_OK);
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    struct BadCall {
        const char *name;
        int32_t (*call)();
        int32_t disarmed;  // armed, every one is TARN_EINVAL
    };
    const BadCall cases[] = {
        {"pause null gid", [] { return tarn_pause(nullptr, 0); }, TARN_EREFUSED},
        {"force pause empty gid", [] { return tarn_pause("", 1); }, TARN_EREFUSED},
        {"unpause null gid", [] { return tarn_unpause(nullptr); }, TARN_EREFUSED},
        {"remove empty gid", [] { return tarn_remove("", 0); }, TARN_EREFUSED},
        {"force remove null gid", [] { return tarn_remove(nullptr, 1); }, TARN_EREFUSED},
        {"remove download result empty gid", [] { return tarn_remove_download_result(""); },
         TARN_EREFUSED},
        {"change option null gid", [] { return tarn_change_option(nullptr, "k", "v"); },
         TARN_EINVAL},
        {"change option empty gid", [] { return tarn_change_option("", "k", "v"); }, TARN_EINVAL},
        {"change option null key", [] { return tarn_change_option(kGid, nullptr, "v"); },
         TARN_EREFUSED},
        {"change option empty key", [] { return tarn_change_option(kGid, "", "v"); },
         TARN_EREFUSED},
        {"change option null value", [] { return tarn_change_option(kGid, "k", nullptr); },
         TARN_EREFUSED},
        {"change global option null key", [] { return tarn_change_global_option(nullptr, "v"); },
         TARN_EREFUSED},
        {"change global option empty key", [] { return tarn_change_global_option("", "v"); },
         TARN_EREFUSED},
        {"change global option null value", [] { return tarn_change_global_option("k", nullptr); },
         TARN_EREFUSED},
        {"change position null gid", [] { return tarn_change_position(nullptr, 0, 0); },
         TARN_EREFUSED},
        {"change position empty gid", [] { return tarn_change_position("", 0, 0); }, TARN_EREFUSED},
        {"change uri null gid", [] { return tarn_change_uri(nullptr, "http://a/b", 0); },
         TARN_EREFUSED},
        {"change uri null uri", [] { return tarn_change_uri(kGid, nullptr, 0); }, TARN_EREFUSED},
        {"change uri empty uri", [] { return tarn_change_uri(kGid, "", -1); }, TARN_EREFUSED},
        {"add uri null", [] { return tarn_add_uri(nullptr, nullptr, nullptr); }, TARN_EREFUSED},
        {"add uri empty", [] { return tarn_add_uri("", "/downloads", nullptr); }, TARN_EREFUSED},
        {"add torrent null bytes", [] { return tarn_add_torrent(nullptr, 5, nullptr); },
         TARN_EREFUSED},
        {"add torrent no bytes", [] { return tarn_add_torrent(kTorrent, 0, nullptr); },
         TARN_EREFUSED},
        {"add magnet null", [] { return tarn_add_magnet(nullptr, nullptr); }, TARN_EREFUSED},
        {"add magnet empty", [] { return tarn_add_magnet("", nullptr); }, TARN_EREFUSED},
    };
    for (int armed = 0; armed < 2; ++armed) {
        tarn_arm_writes(armed);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (armed ? ", armed" : ", disarmed"));
            // Repeated before each row, because a refusal in the row before has replaced the
            // recorded error with its own text.
            ASSERT_EQ(tarn_get_version(), TARN_ERPC);
            const int calls = tarn_fake_calls();
            // A null GID gives tarn_pause TARN_EREFUSED in the first pass and TARN_EINVAL in the
            // second; for tarn_change_option it is TARN_EINVAL in both.
            const int32_t want = armed ? TARN_EINVAL : c.disarmed;
            EXPECT_STATUS(c.call(), want);
            EXPECT_EQ(tarn_fake_calls(), calls);
            // Unlike a refusal, an argument check leaves the last error alone, so the status is
            // the caller's only sign of it. The two option GID rows come through here in the
            // disarmed pass as well.
            if (want == TARN_EINVAL) {
                EXPECT_STREQ(tarn_last_error(), "earlier failure")
                    << "an argument check records nothing";
                EXPECT_EQ(tarn_last_rpc_error_code(), 1);
            }
        }
    }
}

TEST(Guard, ShutdownNeedsItsOwnArmingOnTopOfWrites) {
    use_clean_fake();
    ASSERT_EQ(tarn_fake_route("*", nullptr, 0, 200, kOk), TARN_OK);
    tarn_arm_writes(1);
    for (int32_t force : {0, 1}) {
        SCOPED_TRACE(force ? "force" : "plain");
        EXPECT_STATUS(tarn_shutdown_server(force), TARN_EREFUSED);
        // The same text for plain and force, so the message does not tell which variant was asked
        // for.
        EXPECT_STREQ(tarn_last_error(), kShutdownRefusal);
        EXPECT_EQ(tarn_last_http_code(), 0);
        EXPECT_EQ(tarn_last_rpc_error_code(), 0);
        EXPECT_STREQ(tarn_last_rpc_error_message(), "");
        EXPECT_EQ(tarn_fake_calls(), 0);
    }
    // Asking while disarmed is not remembered once writes are armed.
    tarn_arm_writes(0);
    // Has no effect at this point because writes are disarmed, so the next line leads to kWrites
    // and not to kFull.
    tarn_arm_shutdown(1);
    tarn_arm_writes(1);
    EXPECT_STATUS(tarn_shutdown_server(0), TARN_EREFUSED);
    EXPECT_EQ(tarn_fake_calls(), 0);

    tarn_arm_shutdown(1);
    EXPECT_STATUS(tarn_shutdown_server(0), TARN_OK);
    // The id is still 1 after three refused shutdowns, so second-stage refusals use up no ids
    // either.
    EXPECT_EQ(std::string(tarn_fake_last_body()), envelope(1, "aria2.shutdown", "", ""));
    EXPECT_EQ(current(), kFull) << "a successful shutdown leaves the arming as it was";
}

TEST(Guard, ArmedCommandsReturnTheExchangesStatus) {
    use_clean_fake();
    ASSERT_EQ(
        tarn_fake_route(
            "aria2.pause", nullptr, 0, 400,
            R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"GID 2089b05ecca3d829 is not found"}})"),
        TARN_OK);
    // Both scripted answers have HTTP status 400 and error code 1 and differ only in their
    // message, so it is the message text that separates TARN_ENOTFOUND from TARN_EAUTH.
    ASSERT_EQ(
        tarn_fake_route("aria2.remove", nullptr, 0, 400,
                        R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"Unauthorized"}})"),
        TARN_OK);
    tarn_arm_writes(1);
    EXPECT_STATUS(tarn_pause(kGid, 0), TARN_ENOTFOUND);
    EXPECT_STREQ(tarn_last_error(), "GID 2089b05ecca3d829 is not found");
    EXPECT_EQ(tarn_last_http_code(), 400);
    EXPECT_STATUS(tarn_remove(kGid, 0), TARN_EAUTH);
    EXPECT_STATUS(tarn_unpause(kGid), TARN_ETRANSPORT);  // no route: the transport fails
}
