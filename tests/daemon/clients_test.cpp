// Clients against real daemons: two aria2c processes of the test's own,
// driven from one process through two clients (adds on one, listings and
// events on both, restarts with and without a session file), and push: a
// small WebSocket client of the test reads the daemon's notifications and
// feeds them in, so that an event beyond a cut list arrives exactly once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "status_name.h"
#include "tarn.h"
#include "tarn_curl.h"

namespace {

// Splits the time because nanosleep wants the nanoseconds below one second: 1250 ms becomes 1 s
// and 250000000 ns. A signal may end the sleep early, which the polling loops here tolerate.
void sleep_ms(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Binds to port 0, which the zeroed address holds, so that the kernel picks an unused port, and
// reads the choice back with getsockname. The socket is closed before returning, so nothing
// listens there: aria2c can bind the port itself, and a download from it is refused.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// One aria2c of the test's own, on a free loopback port, with a session
// file in its own directory.
struct OwnDaemon {
    // The directory and the secret must be set before start(), which builds the command line from
    // them.
    std::string dir;
    std::string secret;
    // Chosen anew by each start(), so url() changes with a restart and a client has to be pointed
    // at the daemon again.
    int port = 0;
    // Positive only while there is a child to stop; stop() puts it back to -1.
    pid_t pid = -1;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc"; }
    std::string session() const { return dir + "/session.txt"; }

    // Starts aria2c; with resume, it reads the session file it saved.
    bool start(bool resume) {
        port = free_port();
        // With --daemon=false aria2c stays in the foreground, so the forked pid is the one to
        // signal and wait for. A single try without a retry wait lets a refused download end in
        // error at once. The session file is saved on every run, whether or not it was read.
        std::vector<std::string> args = {
            "aria2c",
            "--enable-rpc",
            "--rpc-listen-port=" + std::to_string(port),
            "--rpc-listen-all=false",
            "--rpc-secret=" + secret,
            "--dir=" + dir,
            "--daemon=false",
            "--save-session=" + session(),
            "--enable-dht=false",
            "--enable-dht6=false",
            "--bt-enable-lpd=false",
            "--disable-ipv6=true",
            "--max-tries=1",
            "--retry-wait=0",
            "--console-log-level=error",
            "--summary-interval=0",
            "--quiet=true",
        };
        // Without this argument a saved session file is left unread, and the daemon starts with no
        // downloads even though the file exists.
        if (resume) args.push_back("--input-file=" + session());
        pid = fork();
        if (pid == 0) {
            // Ends with the test even when the test dies first, and holds
            // none of its output open (the test runner waits on that).
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Points the three standard streams at /dev/null, so the child no longer holds the
            // terminal or pipe inherited from the test.
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            // An inherited proxy setting could send the downloads from the closed loopback port
            // through that proxy, and they would no longer be refused at once.
            for (const char *v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY",
                                  "HTTPS_PROXY", "ALL_PROXY"})
                unsetenv(v);
            // execvp wants a null-terminated array of writable pointers. They point into the
            // strings of args, which stay in place until the program is replaced.
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execvp("aria2c", argv.data());
            // Reached only when execvp fails. _exit skips the exit handlers and buffered output
            // that the child copied from the test process.
            _exit(127);
        }
        // Tells only that the fork worked. An aria2c that fails to run or to bind its port shows
        // up later, when answers() gets no reply.
        return pid > 0;
    }

    // Ends aria2c as a signal does: it saves its session file first.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int st = 0;
        // Waits until the process has ended, so the session file is complete before a restart
        // reads it.
        waitpid(pid, &st, 0);
        pid = -1;
    }
};

std::string scratch_dir() {
    char tmpl[] = "/tmp/tarn-clients.XXXXXX";
    const char *d = mkdtemp(tmpl);
    // mkdtemp fills in the template in place and returns a pointer to this local array; the
    // conversion to std::string copies it before the array goes. A failure gives an empty string,
    // which TearDown takes as nothing to remove.
    return d != nullptr ? d : "";
}

// What one refresh told, copied out of its snapshot: pairs of GID and event kind, the flags and
// the status. The tests compare count() with 1 or 0, so a repeated event fails as well as a lost
// one.
struct Events {
    std::vector<std::pair<std::string, int32_t>> list;
    int32_t flags = 0;
    int32_t status = TARN_EUNKNOWN;
    int count(const std::string &gid, int32_t kind) const {
        int n = 0;
        for (const auto &e : list) n += e.first == gid && e.second == kind ? 1 : 0;
        return n;
    }
};

// Makes one refresh and copies its events. The tests read these as changes since the same client's
// previous refresh, so the first call on a client sets the baseline. A stopped_max of 0 asks for
// none of the stopped downloads, which is how the push test gets a cut list.
Events refresh(tarn_client *c, int32_t waiting_max = 100, int32_t stopped_max = 100) {
    Events ev;
    tarn_snapshot *s = nullptr;
    ev.status = tarn_client_refresh(c, waiting_max, stopped_max, &s);
    // Without a snapshot only the status is meaningful; the list stays empty and the flags stay 0.
    if (s == nullptr) return ev;
    for (int32_t i = 0; i < tarn_snapshot_event_count(s); ++i) {
        const char *gid = nullptr;
        int32_t kind = 0;
        tarn_snapshot_event(s, i, &gid, &kind);
        // The GID is copied into a std::string here because the snapshot it came from is freed
        // before returning.
        ev.list.emplace_back(gid, kind);
    }
    ev.flags = tarn_snapshot_flags(s);
    tarn_snapshot_free(s);
    return ev;
}

// GIDs of a listing of c.
std::vector<std::string> list_gids(tarn_client *c, int32_t which) {
    std::vector<std::string> gids;
    tarn_snapshot *s = nullptr;
    // A failed listing gives an empty vector, the same as a list without downloads.
    if (tarn_client_list(c, which, 0, 100, nullptr, &s) != TARN_OK) return gids;
    for (int32_t i = 0; i < tarn_snapshot_task_count(s); ++i)
        gids.emplace_back(tarn_snapshot_text(s, i, TARN_FIELD_GID, nullptr));
    tarn_snapshot_free(s);
    return gids;
}

std::string status_of(tarn_client *c, const std::string &gid) {
    tarn_snapshot *s = nullptr;
    std::string st;
    // Asks for the single download named by the GID, so its status is read from row 0. A failed
    // call or a missing text gives an empty string, which wait_status simply tries again.
    if (tarn_client_list(c, TARN_LIST_STATUS, 0, 0, gid.c_str(), &s) == TARN_OK) {
        const char *t = tarn_snapshot_text(s, 0, TARN_FIELD_STATUS, nullptr);
        st = t != nullptr ? t : "";
    }
    tarn_snapshot_free(s);
    return st;
}

// Polls up to 300 times with 50 ms between, about 15 seconds plus the time of the calls. It uses a
// status listing and not refresh(), so the events stay there for the test's next refresh.
bool wait_status(tarn_client *c, const std::string &gid, const std::string &want) {
    for (int i = 0; i < 300; ++i) {
        if (status_of(c, gid) == want) return true;
        sleep_ms(50);
    }
    return false;
}

// Gives each test two daemons, each with its own directory, secret, curl transport and client, all
// under the same index. Clients outlive a daemon restart, so what they learned from the earlier
// run is still there to compare with the new one.
class TwoDaemons : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before anything is created; googletest then leaves out the
        // test body but still runs TearDown.
        if (system("command -v aria2c >/dev/null 2>&1") != 0) GTEST_SKIP() << "no aria2c";
        for (int i = 0; i < 2; ++i) {
            d_[i].dir = scratch_dir();
            d_[i].secret = "secret-of-daemon-" + std::to_string(i);
            ASSERT_TRUE(d_[i].start(false));
            http_[i] = tarn_curl_new(nullptr, nullptr);
            ASSERT_NE(http_[i], nullptr);
            c_[i] = tarn_client_new();
            ASSERT_NE(c_[i], nullptr);
            point(i);
            // Done once for each client. point() does not repeat it after a restart, since the
            // client object stays the same.
            tarn_client_arm_writes(c_[i], 1);
        }
        // Waits in a second loop, after both processes were launched, so the two start up side by
        // side.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(answers(i)) << "daemon " << i << " did not start";
    }
    // Also runs after a skip or a failed SetUp, when pids may still be -1, pointers null and
    // directories empty. Each client is freed before the transport it was pointed at.
    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            d_[i].stop();
            tarn_client_free(c_[i]);
            tarn_curl_free(http_[i]);
            if (!d_[i].dir.empty()) system(("rm -rf '" + d_[i].dir + "'").c_str());
        }
    }
    void point(int i) {
        tarn_client_set_io(c_[i], tarn_curl_io(http_[i]));
        tarn_client_set_endpoint(c_[i], d_[i].url().c_str());
        tarn_client_set_token(c_[i], d_[i].secret.c_str());
    }
    bool answers(int i) {
        // Up to 100 tries with 100 ms between, about 10 seconds, since a new process needs a
        // moment before its RPC port answers.
        for (int t = 0; t < 100; ++t) {
            if (tarn_client_call(c_[i], "aria2.getVersion", nullptr) == TARN_OK) return true;
            sleep_ms(100);
        }
        return false;
    }
    // Adds a paused download that can never fetch anything: it stays put
    // until unpaused, then fails at once on a port nobody listens on.
    std::string add_paused(int i, const std::string &name) {
        std::string uri = "http://127.0.0.1:" + std::to_string(closed_port_) + "/" + name;
        const char *uris[] = {uri.c_str()};
        // Room for the 16 characters of a GID and the terminating NUL. It starts empty, so a
        // failed add returns an empty string.
        char gid[17] = "";
        // This has to be an EXPECT: a fatal ASSERT returns without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(tarn_client_add_uris(c_[i], uris, 1, R"({"pause":"true"})", -1, gid), TARN_OK)
            << tarn_client_last_error(c_[i]);
        return gid;
    }
    void restart(int i, bool resume) {
        d_[i].stop();
        ASSERT_TRUE(d_[i].start(resume));
        // The new process listens on a new port, so the client needs the new endpoint before
        // answers() can reach it.
        point(i);
        ASSERT_TRUE(answers(i));
    }

    OwnDaemon d_[2];
    tarn_curl *http_[2] = {nullptr, nullptr};
    tarn_client *c_[2] = {nullptr, nullptr};
    int closed_port_ = free_port();
};

TEST_F(TwoDaemons, AddOnOneListBothEventsOnBoth) {
    // Both clients take their baseline before anything is added, so the downloads added next count
    // as changes in the following refresh.
    ASSERT_EQ(refresh(c_[0]).status, TARN_OK);
    ASSERT_EQ(refresh(c_[1]).status, TARN_OK);
    std::string gid = add_paused(0, "one");
    ASSERT_EQ(gid.size(), 16u);
    EXPECT_EQ(list_gids(c_[0], TARN_LIST_WAITING), std::vector<std::string>{gid});
    EXPECT_TRUE(list_gids(c_[1], TARN_LIST_WAITING).empty()) << "the other daemon has nothing";

    std::string other = add_paused(1, "two");
    Events e0 = refresh(c_[0]);
    Events e1 = refresh(c_[1]);
    EXPECT_EQ(e0.count(gid, TARN_EVENT_PAUSE), 1);
    EXPECT_EQ(e1.count(other, TARN_EVENT_PAUSE), 1);
    EXPECT_EQ(e0.count(other, TARN_EVENT_PAUSE), 0);

    // Both unpaused: each fails at once, and each client sees its own.
    ASSERT_EQ(tarn_client_call(c_[0], "aria2.unpause", ("[\"" + gid + "\"]").c_str()), TARN_OK);
    ASSERT_EQ(tarn_client_call(c_[1], "aria2.unpause", ("[\"" + other + "\"]").c_str()), TARN_OK);
    ASSERT_TRUE(wait_status(c_[0], gid, "error"));
    ASSERT_TRUE(wait_status(c_[1], other, "error"));
    EXPECT_EQ(refresh(c_[0]).count(gid, TARN_EVENT_ERROR), 1);
    EXPECT_EQ(refresh(c_[1]).count(other, TARN_EVENT_ERROR), 1);
}

TEST_F(TwoDaemons, RestartWithAndWithoutASessionFile) {
    // Added before the baseline refresh, so the client already knows this download when the daemon
    // restarts.
    std::string gid = add_paused(0, "kept");
    ASSERT_EQ(refresh(c_[0]).status, TARN_OK);
    ASSERT_EQ(refresh(c_[1]).status, TARN_OK);

    // With its session file the paused download comes back under its GID:
    // the restart is flagged, and there is no event for it.
    restart(0, true);
    Events e = refresh(c_[0]);
    ASSERT_EQ(e.status, TARN_OK) << tarn_client_last_error(c_[0]);
    EXPECT_EQ(e.flags & TARN_SNAP_RESTARTED, TARN_SNAP_RESTARTED);
    EXPECT_EQ(e.count(gid, TARN_EVENT_GONE), 0);
    EXPECT_EQ(list_gids(c_[0], TARN_LIST_WAITING), std::vector<std::string>{gid});
    EXPECT_EQ(refresh(c_[1]).flags & TARN_SNAP_RESTARTED, 0) << "the other daemon ran on";

    // Without it, the download is gone.
    restart(0, false);
    // The client's previous refresh still listed the download, and this daemon was started without
    // reading the session file, so its absence is told once as gone.
    e = refresh(c_[0]);
    EXPECT_EQ(e.flags & TARN_SNAP_RESTARTED, TARN_SNAP_RESTARTED);
    EXPECT_EQ(e.count(gid, TARN_EVENT_GONE), 1);
}

// A WebSocket client of the daemon's notifications, just enough for the
// test: the opening handshake, then unmasked text frames from the server.
class Notifications {
public:
    Notifications(int port, tarn_client *c) : client_(c) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Each early return leaves open() false and no thread running; the destructor still closes
        // the socket.
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
        std::string hello = "GET /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";
        if (send(fd_, hello.data(), hello.size(), 0) != static_cast<ssize_t>(hello.size())) return;
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && recv(fd_, &ch, 1, 0) == 1) head += ch;
        if (head.compare(0, 12, "HTTP/1.1 101") != 0) return;
        open_ = true;
        // Started last, when all members are initialised, because the thread uses the client, the
        // mutex and the list.
        reader_ = std::thread([this] { run(); });
    }
    ~Notifications() {
        // Shutting the socket down wakes a blocked recv, so run() returns and the join can finish.
        // Closing comes after the join, so the descriptor cannot be reused while the thread still
        // reads from it. In the test this happens before TearDown frees the client.
        shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        close(fd_);
    }
    bool open() const { return open_; }
    // Notifications fed in, with the status tarn_client_feed gave each
    // (TARN_OK for each only received, by a reader without a client).
    std::vector<std::pair<std::string, int32_t>> fed() {
        std::lock_guard<std::mutex> lock(m_);
        return fed_;
    }
    bool wait_for(const std::string &fragment) {
        for (int i = 0; i < 300; ++i) {
            for (const auto &f : fed())
                if (f.first.find(fragment) != std::string::npos) return true;
            sleep_ms(50);
        }
        return false;
    }

private:
    bool read_all(void *buf, size_t n) {
        auto *p = static_cast<unsigned char *>(buf);
        while (n > 0) {
            ssize_t got = recv(fd_, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    void run() {
        for (;;) {
            unsigned char h[2];
            if (!read_all(h, 2)) return;
            uint64_t len = h[1] & 0x7f;
            if (len == 126) {
                unsigned char e[2];
                if (!read_all(e, 2)) return;
                len = (static_cast<uint64_t>(e[0]) << 8) | e[1];
            } else if (len == 127) {
                unsigned char e[8];
                if (!read_all(e, 8)) return;
                len = 0;
                for (unsigned char b : e) len = (len << 8) | b;
            }
            std::string payload(len, '\0');
            if (len > 0 && !read_all(&payload[0], len)) return;
            if ((h[0] & 0x0f) != 1) continue;  // text frames only
            int32_t st =
                client_ != nullptr ? tarn_client_feed(client_, payload.data(), payload.size()) : 0;
            std::lock_guard<std::mutex> lock(m_);
            fed_.emplace_back(payload, st);
        }
    }

    tarn_client *client_;
    int fd_ = -1;
    bool open_ = false;
    std::thread reader_;
    std::mutex m_;
    std::vector<std::pair<std::string, int32_t>> fed_;
};

TEST_F(TwoDaemons, PushedEventBeyondACutListArrivesExactlyOnce) {
    // One stopped download first, so that a stopped list of 0 is cut.
    std::string first = add_paused(0, "first");
    ASSERT_EQ(tarn_client_call(c_[0], "aria2.unpause", ("[\"" + first + "\"]").c_str()), TARN_OK);
    ASSERT_TRUE(wait_status(c_[0], first, "error"));

    // Connected only after the first download was seen in error, so the error notification waited
    // for below belongs to the second one.
    Notifications push(d_[0].port, c_[0]);
    ASSERT_TRUE(push.open()) << "no WebSocket on the RPC port";
    // The second client polls the same daemon without push.
    tarn_client *poller = tarn_client_new();
    ASSERT_NE(poller, nullptr);
    // Shares the transport of the first client but keeps its own state, so it shows what refreshes
    // alone can tell about the same daemon.
    tarn_client_set_io(poller, tarn_curl_io(http_[0]));
    tarn_client_set_endpoint(poller, d_[0].url().c_str());
    tarn_client_set_token(poller, d_[0].secret.c_str());

    Events base = refresh(c_[0], 100, 0);
    ASSERT_EQ(base.status, TARN_OK);
    EXPECT_EQ(base.flags & TARN_SNAP_STOPPED_CUT, TARN_SNAP_STOPPED_CUT);
    // Gives the poller the same baseline and the same cut as the client with push, so the pushed
    // notifications are what sets the two apart.
    ASSERT_EQ(refresh(poller, 100, 0).status, TARN_OK);
    // Added and failed between two refreshes: no refresh ever lists it.
    std::string gid = add_paused(0, "second");

    ASSERT_EQ(tarn_client_call(c_[0], "aria2.unpause", ("[\"" + gid + "\"]").c_str()), TARN_OK);
    // This wait and the one for the notification are both needed: the first shows that the daemon
    // has ended the download, the second that its notification has gone into the client before the
    // refresh.
    ASSERT_TRUE(wait_status(c_[0], gid, "error"));
    ASSERT_TRUE(push.wait_for("aria2.onDownloadError")) << "no notification came";
    for (const auto &f : push.fed()) EXPECT_EQ(f.second, TARN_OK) << f.first;

    Events e = refresh(c_[0], 100, 0);
    ASSERT_EQ(e.status, TARN_OK);
    EXPECT_EQ(e.count(gid, TARN_EVENT_ERROR), 1) << "told beyond the cut, once";
    EXPECT_EQ(refresh(c_[0], 100, 0).count(gid, TARN_EVENT_ERROR), 0) << "and not again";
    EXPECT_EQ(refresh(poller, 100, 0).count(gid, TARN_EVENT_ERROR), 0)
        << "polling alone cannot see a task that was never listed and ended beyond the cut";
    // Freed within the test because TearDown knows only the clients in the fixture's array and
    // frees the transport this one uses.
    tarn_client_free(poller);
}

// A one-file torrent whose only tracker is a closed loopback port.
std::string tiny_torrent(int port, const std::string &name) {
    std::string announce = "http://127.0.0.1:" + std::to_string(port) + "/announce";
    std::string info = "d6:lengthi12345e4:name" + std::to_string(name.size()) + ":" + name +
                       "12:piece lengthi16384e6:pieces20:" + std::string(20, '\x5a') + "e";
    return "d8:announce" + std::to_string(announce.size()) + ":" + announce + "4:info" + info + "e";
}

// Every task text and figure of task i of s, as "field=value" or
// "field:status", so that two snapshots compare field by field.
std::vector<std::string> fields_of(const tarn_snapshot *s, int32_t i) {
    std::vector<std::string> out;
    for (int32_t f = TARN_FIELD_GID; f <= TARN_FIELD_BELONGS_TO; ++f) {
        size_t len = 0;
        const char *t = tarn_snapshot_text(s, i, f, &len);
        out.push_back(std::to_string(f) + (t != nullptr ? "=" + std::string(t, len) : ":absent"));
    }
    for (int32_t f = TARN_FIELD_TOTAL_LENGTH; f <= TARN_FIELD_ETA; ++f) {
        uint64_t v = 0;
        int32_t st = tarn_snapshot_figure(s, i, f, &v);
        out.push_back(std::to_string(f) +
                      (st == TARN_OK ? "=" + std::to_string(v) : ":" + std::to_string(st)));
    }
    return out;
}

TEST_F(TwoDaemons, RefreshHoldsEveryFieldThatTheStatusOfTheTaskHolds) {
    std::string torrent = tiny_torrent(closed_port_, "tarn-torrent.bin");
    char gid[17] = "";
    ASSERT_EQ(tarn_client_add_torrent(c_[0], reinterpret_cast<const uint8_t *>(torrent.data()),
                                      torrent.size(), nullptr, 0, R"({"pause":"true"})", -1, gid),
              TARN_OK)
        << tarn_client_last_error(c_[0]);
    std::string plain = add_paused(0, "plain");

    tarn_snapshot *r = nullptr;
    ASSERT_EQ(tarn_client_refresh(c_[0], 100, 100, &r), TARN_OK) << tarn_client_last_error(c_[0]);
    ASSERT_EQ(tarn_snapshot_task_count(r), 2);
    for (int32_t i = 0; i < 2; ++i) {
        std::string g = tarn_snapshot_text(r, i, TARN_FIELD_GID, nullptr);
        SCOPED_TRACE(g);
        tarn_snapshot *one = nullptr;
        ASSERT_EQ(tarn_client_list(c_[0], TARN_LIST_STATUS, 0, 0, g.c_str(), &one), TARN_OK);
        EXPECT_EQ(fields_of(r, i), fields_of(one, 0));
        if (g == gid) {
            // The members the refresh used to leave out, all of a torrent's.
            uint64_t v = 0;
            EXPECT_EQ(tarn_snapshot_figure(r, i, TARN_FIELD_UPLOAD_LENGTH, &v), TARN_OK);
            EXPECT_EQ(tarn_snapshot_figure(r, i, TARN_FIELD_NUM_SEEDERS, &v), TARN_OK);
            size_t len = 0;
            EXPECT_NE(tarn_snapshot_text(r, i, TARN_FIELD_INFO_HASH, &len), nullptr);
            EXPECT_EQ(len, 40u);
        }
        tarn_snapshot_free(one);
    }
    tarn_snapshot_free(r);
    (void)plain;
}

// 10,000 paused downloads fed in as notifications, 100 waiting listed: the
// GIDs behind the cut are asked about in requests the daemon takes (its
// request limit is 2 MiB), every refresh succeeds, and each pause is told
// once.
TEST_F(TwoDaemons, BurstOfFedPausedDownloadsBeyondTheCutNeverFailsARefresh) {
    ASSERT_EQ(refresh(c_[0]).status, TARN_OK);
    constexpr int kBurst = 10000, kBatch = 1000;
    std::vector<std::string> gids;
    std::string uri = "http://127.0.0.1:" + std::to_string(closed_port_) + "/burst";
    for (int b = 0; b < kBurst / kBatch; ++b) {
        std::string calls = "[[";
        for (int i = 0; i < kBatch; ++i)
            calls += std::string(i ? "," : "") + R"({"methodName":"aria2.addUri","params":[[")" +
                     uri + R"("],{"pause":"true"}]})";
        calls += "]]";
        ASSERT_EQ(tarn_client_call(c_[0], "system.multicall", calls.c_str()), TARN_OK)
            << tarn_client_last_error(c_[0]);
        std::string result = tarn_client_result(c_[0], nullptr);
        for (size_t at = result.find("[\""); at != std::string::npos;
             at = result.find("[\"", at + 1))
            gids.push_back(result.substr(at + 2, 16));
    }
    ASSERT_EQ(gids.size(), static_cast<size_t>(kBurst));
    for (const std::string &g : gids) {
        std::string note =
            R"({"jsonrpc":"2.0","method":"aria2.onDownloadPause","params":[{"gid":")" + g +
            R"("}]})";
        int32_t news = 0;
        ASSERT_EQ(tarn_client_feed_news(c_[0], note.data(), note.size(), &news), TARN_OK);
        ASSERT_EQ(news, 1);
    }
    int told = 0;
    for (int r = 0; r < 14; ++r) {  // a batch of asks per refresh, and then some
        Events e = refresh(c_[0], 100, 100);
        ASSERT_EQ(e.status, TARN_OK) << "refresh " << r << ": " << tarn_client_last_error(c_[0]);
        EXPECT_EQ(e.flags & TARN_SNAP_WAITING_CUT, TARN_SNAP_WAITING_CUT);
        for (const auto &ev : e.list) {
            EXPECT_EQ(ev.second, TARN_EVENT_PAUSE) << ev.first;
            ++told;
        }
    }
    EXPECT_EQ(told, kBurst) << "each pause told once";
}

// An application whose WebSocket reader hands notifications on late: the
// downloads start and fail before the poll, which tells each failure; the
// notifications fed after it (start, error) are stale and tell nothing.
TEST_F(TwoDaemons, NotificationsHandedOnAfterThePollTellEachFailureOnce) {
    Notifications push(d_[0].port, nullptr);  // received, held back
    ASSERT_TRUE(push.open()) << "no WebSocket on the RPC port";
    ASSERT_EQ(refresh(c_[0]).status, TARN_OK);
    constexpr int kDownloads = 10;
    std::vector<std::string> gids;
    for (int i = 0; i < kDownloads; ++i) {
        gids.push_back(add_paused(0, "late-" + std::to_string(i)));
        ASSERT_EQ(tarn_client_call(c_[0], "aria2.unpause", ("[\"" + gids.back() + "\"]").c_str()),
                  TARN_OK);
    }
    for (const std::string &g : gids) ASSERT_TRUE(wait_status(c_[0], g, "error"));
    Events e = refresh(c_[0]);
    ASSERT_EQ(e.status, TARN_OK);
    for (const std::string &g : gids) EXPECT_EQ(e.count(g, TARN_EVENT_ERROR), 1) << g;

    for (int i = 0; i < 300; ++i) {
        int errors = 0;
        for (const auto &f : push.fed())
            errors += f.first.find("aria2.onDownloadError") != std::string::npos ? 1 : 0;
        if (errors >= kDownloads) break;
        sleep_ms(10);
    }
    int late = 0;
    for (const auto &f : push.fed()) {
        int32_t news = -1;
        ASSERT_EQ(tarn_client_feed_news(c_[0], f.first.data(), f.first.size(), &news), TARN_OK)
            << f.first;
        EXPECT_EQ(news, 0) << "stale: " << f.first;
        ++late;
    }
    EXPECT_GE(late, 2 * kDownloads) << "each download's start and error came";
    for (int r = 0; r < 2; ++r) {
        e = refresh(c_[0]);
        ASSERT_EQ(e.status, TARN_OK);
        EXPECT_TRUE(e.list.empty()) << "told again after the late notifications";
    }
}

}  // namespace

// An application stopped and started again: its client's baseline saved,
// the client freed; meanwhile one download is removed and its result
// purged, another fails, a third stays paused. The next client, given the
// saved baseline, tells each change once; a client of the other daemon
// refuses those bytes.
TEST_F(TwoDaemons, BaselineSavedAcrossAnAppRestartTellsWhatChangedOnce) {
    std::string gone = add_paused(0, "gone"), failed = add_paused(0, "failed"),
                kept = add_paused(0, "kept");
    ASSERT_EQ(refresh(c_[0]).status, TARN_OK);
    size_t need = 0;
    EXPECT_EQ(tarn_client_baseline_save(c_[0], nullptr, 0, &need), TARN_EINVAL);
    std::vector<unsigned char> bytes(need);
    ASSERT_EQ(tarn_client_baseline_save(c_[0], bytes.data(), bytes.size(), &need), TARN_OK)
        << tarn_client_last_error(c_[0]);
    tarn_client_free(c_[0]);

    c_[0] = tarn_client_new();
    ASSERT_NE(c_[0], nullptr);
    point(0);
    tarn_client_arm_writes(c_[0], 1);
    ASSERT_EQ(tarn_client_remove(c_[0], gone.c_str(), 1), TARN_OK) << tarn_client_last_error(c_[0]);
    // Its result is purged once there is one: the daemon then knows it no
    // more.
    for (int i = 0; i < 100 && !status_of(c_[0], gone).empty(); ++i) {
        ASSERT_EQ(tarn_client_purge_download_result(c_[0]), TARN_OK);
        sleep_ms(50);
    }
    ASSERT_EQ(status_of(c_[0], gone), "");
    ASSERT_EQ(tarn_client_unpause(c_[0], failed.c_str()), TARN_OK);
    ASSERT_TRUE(wait_status(c_[0], failed, "error"));

    ASSERT_EQ(tarn_client_baseline_restore(c_[0], bytes.data(), bytes.size()), TARN_OK)
        << tarn_client_last_error(c_[0]);
    Events first = refresh(c_[0]);
    ASSERT_EQ(first.status, TARN_OK);
    EXPECT_EQ(first.list, (std::vector<std::pair<std::string, int32_t>>{{failed, TARN_EVENT_ERROR},
                                                                        {gone, TARN_EVENT_GONE}}));
    EXPECT_EQ(first.count(kept, TARN_EVENT_PAUSE), 0) << "told before the save";
    EXPECT_TRUE(refresh(c_[0]).list.empty()) << "each change is told once";

    EXPECT_EQ(tarn_client_baseline_restore(c_[1], bytes.data(), bytes.size()), TARN_EINVAL);
    EXPECT_NE(std::string(tarn_client_last_error(c_[1])).find("another endpoint"),
              std::string::npos)
        << tarn_client_last_error(c_[1]);
}
