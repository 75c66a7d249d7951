package org.tarn;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * Against a real aria2c on loopback (the state file TARN_DAEMON_STATE names),
 * through the HttpClient transport. Without a daemon the tests are skipped,
 * except under CI, where they fail.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class DaemonTest {
    private static final Map<String, String> env = new HashMap<>();
    private static final Transport http =
            new HttpClientTransport(Duration.ofSeconds(5), Duration.ofSeconds(20));

    @BeforeAll
    static void loadState() throws IOException {
        String file = System.getenv("TARN_DAEMON_STATE");
        if (file == null || !Files.isReadable(Path.of(file))) {
            if (System.getenv("CI") != null) fail("no daemon under CI: " + file);
            Assumptions.abort("no daemon state file: " + file);
        }
        for (String line : Files.readAllLines(Path.of(file), StandardCharsets.UTF_8)) {
            int eq = line.indexOf('=');
            if (eq > 0) env.put(line.substring(0, eq), line.substring(eq + 1));
        }
    }

    @BeforeEach
    void connect() throws TarnException {
        Tarn.setTransport(http);
        Tarn.setEndpoint(env.get("TARN_DAEMON_URL"));
        Tarn.setToken(env.get("TARN_DAEMON_SECRET"));
        Tarn.armWrites(true);
    }

    /** Reads the download until its status is one of want, for up to 20 seconds. */
    private static Task awaitStatus(String gid, String... want) throws Exception {
        Task t = null;
        long end = System.nanoTime() + Duration.ofSeconds(20).toNanos();
        while (System.nanoTime() < end) {
            t = Tarn.tellStatus(gid);
            for (String w : want) {
                if (t.statusText().equals(w)) return t;
            }
            Thread.sleep(50);
        }
        fail("download " + gid + " stayed " + t);
        return t;
    }

    @Test
    @Order(1)
    void versionAndFigures() throws TarnException {
        assertTrue(Tarn.getVersion().contains("\"version\""));
        assertTrue(Tarn.globalActive() >= 0);
        assertTrue(Tarn.optionKeys().contains("dir"));
    }

    @Test
    @Order(1)
    void typedReadsOfTheDaemonThroughEveryBuiltTransport() throws Exception {
        for (String name : (Iterable<String>) BoundsTest.transports()::iterator) {
            Tarn.setTransport(BoundsTest.make(name, 10_000));
            DaemonVersion v = Tarn.daemonVersion();
            assertTrue(Tarn.getVersion().contains("\"version\":\"" + v.version() + "\""), name);
            assertTrue(v.enabledFeatures().contains("HTTPS") || !v.enabledFeatures().isEmpty(),
                    v.toString());
            assertEquals(40, Tarn.sessionInfo().sessionId().length(), name);
            GlobalStat stat = Tarn.globalStat();
            assertTrue(stat.numActive() >= 0 && stat.numStoppedTotal() >= 0, stat.toString());
            assertEquals(env.get("TARN_DOWNLOAD_DIR"), Tarn.globalOptions().get("dir"), name);
        }
    }

    // Two clients of the same daemon, side by side with the static Tarn:
    // each has its own baseline, and each is told of the download once.
    @Test
    @Order(2)
    void twoClientsEachSeeTheDownloadComplete() throws Exception {
        try (TarnClient a = TarnClient.builder().transport(new UrlConnectionTransport(10_000))
                     .endpoint(env.get("TARN_DAEMON_URL")).token(env.get("TARN_DAEMON_SECRET"))
                     .arm(true, false).build();
             TarnClient b = TarnClient.builder().transport(BoundsTest.make(
                                 BoundsTest.transports().reduce((x, y) -> y).get(), 10_000))
                     .endpoint(env.get("TARN_DAEMON_URL")).token(env.get("TARN_DAEMON_SECRET"))
                     .build()) {
            a.refresh(100, 100);
            b.refresh(100, 100);
            String url = env.get("TARN_HTTP_BASE") + "/" + env.get("TARN_PAYLOAD_NAME");
            String gid = a.addUris(List.of(url),
                    new Options().set("dir", env.get("TARN_DOWNLOAD_DIR"))
                            .set("out", "java-two-clients.bin"), -1);
            assertEquals(16, gid.length(), gid);
            TarnException refused = assertThrows(TarnException.class,
                    () -> b.addUris(List.of(url), null, -1));
            assertEquals(TarnException.Kind.REFUSED, refused.kind());
            for (TarnClient c : List.of(a, b)) {
                List<Event> events = new ArrayList<>();
                long end = System.nanoTime() + Duration.ofSeconds(20).toNanos();
                while (System.nanoTime() < end
                        && !events.contains(new Event(gid, Event.Kind.COMPLETE))) {
                    events.addAll(c.refresh(100, 100).events());
                    Thread.sleep(50);
                }
                assertEquals(1, events.stream()
                        .filter(e -> e.equals(new Event(gid, Event.Kind.COMPLETE))).count(),
                        events.toString());
            }
            assertEquals(Task.Status.COMPLETE, b.tellStatus(gid).status());
            Tarn.removeDownloadResult(gid);
        }
    }

    @Test
    @Order(2)
    void aDownloadIsAddedAndCompletes() throws Exception {
        String url = env.get("TARN_HTTP_BASE") + "/" + env.get("TARN_PAYLOAD_NAME");
        String gid = Tarn.addUri(url, env.get("TARN_DOWNLOAD_DIR"), "java-payload.bin");
        assertEquals(16, gid.length(), gid);
        Task done = awaitStatus(gid, "complete", "error");
        assertEquals(Task.Status.COMPLETE, done.status(), done.errorMessage());
        long size = Long.parseLong(env.get("TARN_PAYLOAD_SIZE"));
        assertEquals(size, done.totalLength());
        assertEquals(size, done.completedLength());
        assertEquals(1000, done.progressPermille());
        assertEquals(env.get("TARN_DOWNLOAD_DIR"), done.dir());
        assertEquals("java-payload.bin", done.displayName());
        assertTrue(done.files().get(0).path().endsWith("/java-payload.bin"));
        assertEquals(size, Files.size(Path.of(done.files().get(0).path())));
        List<Task> stopped = Tarn.tellStopped(0, 100);
        assertTrue(stopped.stream().anyMatch(t -> t.gid().equals(gid)), stopped.toString());
        Tarn.removeDownloadResult(gid);
        assertEquals(TarnException.ENOTFOUND,
                assertThrows(TarnException.class, () -> Tarn.tellStatus(gid)).status());
    }

    @Test
    @Order(3)
    void aDownloadIsPausedResumedAndRemoved() throws Exception {
        // A body trickled out slowly, so the download is still running; its
        // name goes to the daemon and back as UTF-8.
        String gid = Tarn.addUri(env.get("TARN_HTTP_BASE") + "/slow/50000000",
                env.get("TARN_DOWNLOAD_DIR"), "java-slow-ü€𝄞.bin");
        Task running = awaitStatus(gid, "active");
        assertEquals("java-slow-ü€𝄞.bin", running.displayName());
        assertEquals("java-slow-ü€𝄞.bin", Tarn.options(gid).get("out"));
        List<FileInfo> files = Tarn.files(gid);
        assertEquals(1, files.size(), files.toString());
        assertTrue(files.get(0).path().endsWith("/java-slow-ü€𝄞.bin"), files.toString());
        assertEquals(1, files.get(0).index());
        assertTrue(files.get(0).selected());
        assertEquals(env.get("TARN_HTTP_BASE") + "/slow/50000000",
                Tarn.uris(gid).get(0).uri());
        assertEquals(files.get(0).uris(), Tarn.uris(gid));
        assertTrue(Tarn.peers(gid).isEmpty());
        assertTrue(Tarn.tellActive().stream().anyMatch(t -> t.gid().equals(gid)));
        Tarn.pause(gid, true);
        awaitStatus(gid, "paused");
        Tarn.unpause(gid);
        awaitStatus(gid, "active", "waiting");
        Tarn.remove(gid, true);
        Task removed = awaitStatus(gid, "removed");
        assertEquals(gid, removed.gid());
        Tarn.removeDownloadResult(gid);
    }

    // A client's control against the daemon itself: each command's answer
    // is the one the client holds it to (a GID, "OK", a position, the URI
    // counts), and each change shows in what the daemon reads back.
    @Test
    @Order(3)
    void aClientsControlIsAnsweredAsItExpects() throws Exception {
        try (TarnClient c = TarnClient.builder().transport(http)
                .endpoint(env.get("TARN_DAEMON_URL")).token(env.get("TARN_DAEMON_SECRET"))
                .arm(true, false).build()) {
            String slow = env.get("TARN_HTTP_BASE") + "/slow/50000000";
            Options paused = new Options().set("pause", "true")
                    .set("dir", env.get("TARN_DOWNLOAD_DIR"));
            String a = c.addUris(List.of(slow), paused.set("out", "java-ctl-a.bin"), -1);
            String b = c.addUris(List.of(slow), paused.set("out", "java-ctl-b.bin"), -1);
            assertEquals("paused", c.tellStatus(b).statusText());
            assertEquals(0, c.changePosition(b, 0, Tarn.Origin.SET));
            assertEquals(1, c.changePosition(b, 1, Tarn.Origin.CUR));
            c.changeOption(a, new Options().set("max-download-limit", "1K"));
            assertEquals("1024", c.options(a).get("max-download-limit"));
            c.changeGlobalOption(new Options().set("max-overall-upload-limit", "0"));
            assertEquals("[0,1]", c.changeUri(a, env.get("TARN_HTTP_BASE") + "/slow/1", -1));
            assertEquals(2, c.uris(a).size());
            c.saveSession();
            c.unpause(a);
            c.pause(a, true);
            awaitStatus(a, "paused");
            c.unpause(a);
            awaitStatus(a, "active", "waiting");
            c.remove(a, true);
            awaitStatus(a, "removed");
            c.removeDownloadResult(a);
            // Removed while paused, b leaves no result behind; a's is gone.
            c.remove(b, false);
            for (String g : List.of(a, b)) {
                TarnException gone = assertThrows(TarnException.class,
                        () -> c.removeDownloadResult(g));
                assertEquals(TarnException.ENOTFOUND, gone.status(), gone.toString());
            }
        }
    }

    /** Refreshes until gid shows status, gathering the events on the way. */
    private static Task refreshUntil(String gid, String status, List<Event> events)
            throws Exception {
        long end = System.nanoTime() + Duration.ofSeconds(20).toNanos();
        Task last = null;
        while (System.nanoTime() < end) {
            Refresh r = Tarn.refresh(1000, 1000);
            events.addAll(r.events());
            for (Task t : r.tasks()) {
                if (t.gid().equals(gid)) last = t;
            }
            if (last != null && last.statusText().equals(status)) return last;
            Thread.sleep(50);
        }
        fail("download " + gid + " never became " + status + ": " + last);
        return last;
    }

    private static boolean saw(List<Event> events, String gid, Event.Kind kind) {
        return events.contains(new Event(gid, kind));
    }

    @Test
    @Order(4)
    void refreshesReportEventsAsDownloadsComplete() throws Exception {
        List<Event> events = new ArrayList<>();
        Refresh baseline = Tarn.refresh(1000, 1000);
        assertTrue(baseline.numActive() >= 0);
        // Two mirrors of the payload (one of them a port nobody listens
        // on) and a header option, which the daemon must show as set.
        String payload = "/" + env.get("TARN_PAYLOAD_NAME");
        String gid = Tarn.addUris(List.of(env.get("TARN_HTTP_BASE") + payload,
                                          env.get("TARN_CLOSED_BASE") + payload),
                new Options().set("dir", env.get("TARN_DOWNLOAD_DIR"))
                        .set("out", "java-mirrors.bin").add("header", "X-Tarn-Java: 1"),
                -1);
        Task done = refreshUntil(gid, "complete", events);
        assertEquals(Long.parseLong(env.get("TARN_PAYLOAD_SIZE")), done.completedLength());
        assertEquals(0, done.etaSeconds());
        assertTrue(saw(events, gid, Event.Kind.COMPLETE), events.toString());
        assertTrue(Tarn.getOption(gid).contains("X-Tarn-Java: 1"), Tarn.getOption(gid));

        // A slow one: started, paused, resumed, removed, then forgotten.
        String slow = Tarn.addUri(env.get("TARN_HTTP_BASE") + "/slow/50000000",
                env.get("TARN_DOWNLOAD_DIR"), "java-slow-events.bin");
        Task active = refreshUntil(slow, "active", events);
        assertEquals(slow, active.gid());
        Tarn.pause(slow, true);
        refreshUntil(slow, "paused", events);
        assertTrue(saw(events, slow, Event.Kind.PAUSE), events.toString());
        // Resumed before it is removed: aria2 keeps no result for a download
        // removed while paused, which would go straight to GONE.
        events.clear();
        Tarn.unpause(slow);
        refreshUntil(slow, "active", events);
        assertTrue(saw(events, slow, Event.Kind.START), events.toString());
        Tarn.remove(slow, true);
        refreshUntil(slow, "removed", events);
        assertTrue(saw(events, slow, Event.Kind.STOP), events.toString());
        Tarn.removeDownloadResult(slow);
        Refresh after = Tarn.refresh(1000, 1000);
        assertTrue(after.events().contains(new Event(slow, Event.Kind.GONE)),
                after.events().toString());

        assertTrue(Tarn.call("system.listMethods", null).contains("aria2.addUri"));
    }

    @Test
    @Order(5)
    void theDaemonsRefusalsBecomeExceptions() throws TarnException {
        TarnException e =
                assertThrows(TarnException.class, () -> Tarn.tellStatus("0123456789abcdef"));
        assertEquals(TarnException.ENOTFOUND, e.status());
        assertEquals(1, e.rpcCode());
        assertTrue(e.rpcMessage().contains("0123456789abcdef"), e.rpcMessage());

        Tarn.setToken("wrong-secret");
        e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.EAUTH, e.status());

        Tarn.setEndpoint(env.get("TARN_CLOSED_BASE") + "/jsonrpc");
        e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.ETRANSPORT, e.status());
        assertTrue(e.lastError().contains("ConnectException"), e.lastError());
    }

    @Test
    @Order(6)
    void theDaemonShutsDown() throws Exception {
        TarnException e = assertThrows(TarnException.class, () -> Tarn.shutdown(false));
        assertEquals(TarnException.EREFUSED, e.status());
        Tarn.armShutdown(true);
        Tarn.shutdown(false);
        long end = System.nanoTime() + Duration.ofSeconds(20).toNanos();
        while (System.nanoTime() < end) {
            try {
                Tarn.getVersion();
            } catch (TarnException gone) {
                assertEquals(TarnException.ETRANSPORT, gone.status());
                return;
            }
            Thread.sleep(100);
        }
        fail("the daemon still answers after shutdown");
    }
}
