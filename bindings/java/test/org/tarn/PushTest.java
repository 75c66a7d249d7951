package org.tarn;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Watches of a real aria2c on loopback (the state file TARN_DAEMON_STATE
 * names) with the daemon's WebSocket notifications pushed in. The poll period
 * is 30 seconds throughout: an event that comes within a few seconds came by
 * push. Without a daemon the tests are skipped, except under CI.
 */
class PushTest {
    private static final long POLL_MILLIS = 30_000;
    private static final Map<String, String> env = new HashMap<>();

    private final ExecutorService app = Executors.newSingleThreadExecutor();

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

    @AfterEach
    void stopApp() {
        app.shutdownNow();
    }

    /** Every push source built: the JDK's, and OkHttp's when its jar is. */
    static Stream<String> sources() {
        List<String> out = new ArrayList<>(List.of("JdkWebSocketPush"));
        if (Arrays.asList(System.getProperty("org.tarn.transports").split(","))
                        .contains("OkHttpTransport")) {
            out.add("OkHttpWebSocketPush");
        }
        return out.stream();
    }

    private static PushSource make(String name) throws Exception {
        return (PushSource) Class.forName("org.tarn." + name).getConstructor().newInstance();
    }

    /** A push source that counts its connections and may send them elsewhere. */
    private static final class Counting implements PushSource {
        final PushSource inner;
        final String url;
        final Semaphore opened = new Semaphore(0);
        final AtomicInteger connects = new AtomicInteger();

        Counting(PushSource inner, String url) {
            this.inner = inner;
            this.url = url;
        }

        @Override
        public Connection connect(String daemonUrl, Sink sink) throws Exception {
            connects.incrementAndGet();
            return inner.connect(url != null ? url : daemonUrl, new Sink() {
                @Override
                public void opened() {
                    sink.opened();
                    opened.release();
                }

                @Override
                public void message(String text) {
                    sink.message(text);
                }

                @Override
                public void closed(Throwable cause) {
                    sink.closed(cause);
                }
            });
        }
    }

    /** What the listener heard, on the app's executor. */
    private static final class Heard implements RefreshListener {
        final List<Event> events = new ArrayList<>();
        final Semaphore refreshes = new Semaphore(0);

        @Override
        public void onRefresh(Refresh r) {
            synchronized (this) {
                events.addAll(r.events());
            }
            refreshes.release();
        }

        synchronized long count(String gid, Event.Kind kind) {
            return events.stream().filter(e -> e.equals(new Event(gid, kind))).count();
        }

        /** Waits up to seconds for the event; the time it took, in ms. */
        long await(String gid, Event.Kind kind, long seconds) throws InterruptedException {
            long start = System.nanoTime();
            long end = start + TimeUnit.SECONDS.toNanos(seconds);
            while (count(gid, kind) == 0) {
                if (System.nanoTime() > end) {
                    synchronized (this) {
                        fail(kind + " " + gid + " not heard in " + seconds + " s: " + events);
                    }
                }
                Thread.sleep(5);
            }
            return TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
        }
    }

    private static TarnClient client(PushSource push) throws TarnException {
        return TarnClient.builder().transport(new UrlConnectionTransport(10_000))
                .endpoint(env.get("TARN_DAEMON_URL")).token(env.get("TARN_DAEMON_SECRET"))
                .arm(true, false).push(push).build();
    }

    private static String add(TarnClient c, String out) throws TarnException {
        return c.addUris(List.of(env.get("TARN_HTTP_BASE") + "/" + env.get("TARN_PAYLOAD_NAME")),
                new Options().set("dir", env.get("TARN_DOWNLOAD_DIR")).set("out", out), -1);
    }

    // The WebSocket is open and the first refresh (the baseline) is told.
    private static void awaitReady(Counting push, Heard heard) throws InterruptedException {
        assertTrue(push.opened.tryAcquire(10, TimeUnit.SECONDS), "the WebSocket never opened");
        assertTrue(heard.refreshes.tryAcquire(10, TimeUnit.SECONDS), "no first refresh");
    }

    @ParameterizedTest
    @MethodSource("sources")
    void aCompleteIsPushedOnceBeforeTheNextPoll(String source) throws Exception {
        Counting push = new Counting(make(source), null);
        Heard heard = new Heard();
        try (TarnClient c = client(push)) {
            Watch w = c.watch(heard, POLL_MILLIS, app);
            awaitReady(push, heard);
            String first = add(c, "java-push-" + source + "-1.bin");
            long took = heard.await(first, Event.Kind.COMPLETE, 10);
            // A second download: by its COMPLETE, any repeat of the first's
            // would have been told too.
            String second = add(c, "java-push-" + source + "-2.bin");
            heard.await(second, Event.Kind.COMPLETE, 10);
            assertEquals(1, heard.count(first, Event.Kind.COMPLETE), heard.events::toString);
            assertEquals(1, heard.count(second, Event.Kind.COMPLETE), heard.events::toString);
            assertEquals(1, push.connects.get());
            assertTrue(took < POLL_MILLIS / 3, "took " + took + " ms");
            // The finished download, read through the same client.
            long size = Long.parseLong(env.get("TARN_PAYLOAD_SIZE"));
            Task done = c.tellStatus(first);
            assertEquals(size, done.files().get(0).completedLength());
            assertTrue(done.uploadLength() >= 0, done.toString());
            assertEquals(size, c.files(first).get(0).completedLength());
            c.removeDownloadResult(first);
            w.close();
            assertTrue(!w.isRunning());
        }
    }

    @Test
    void aDroppedWebSocketIsOpenedAgainAndWhatHappenedMeanwhileIsTold() throws Exception {
        URI rpc = URI.create(env.get("TARN_DAEMON_URL"));
        Heard heard = new Heard();
        try (LoopbackProxy proxy = new LoopbackProxy(rpc.getPort());
             TarnClient other = client(null)) {
            Counting push = new Counting(new JdkWebSocketPush(),
                    "ws://127.0.0.1:" + proxy.port() + rpc.getPath());
            try (TarnClient c = client(push)) {
                c.watch(heard, POLL_MILLIS, app);
                awaitReady(push, heard);
                proxy.cut();
                String missed = add(c, "java-push-missed.bin");
                long end = System.nanoTime() + Duration.ofSeconds(20).toNanos();
                while (other.tellStatus(missed).status() != Task.Status.COMPLETE) {
                    assertTrue(System.nanoTime() < end, "the download never completed");
                    Thread.sleep(20);
                }
                Thread.sleep(300); // the retries meet a closed port
                assertEquals(0, heard.count(missed, Event.Kind.COMPLETE), heard.events::toString);
                assertTrue(push.connects.get() >= 2, "no reconnection tried");

                proxy.reopen();
                assertTrue(push.opened.tryAcquire(20, TimeUnit.SECONDS), "never reopened");
                heard.await(missed, Event.Kind.COMPLETE, 10);
                String after = add(c, "java-push-after.bin");
                heard.await(after, Event.Kind.COMPLETE, 10);
                assertEquals(1, heard.count(missed, Event.Kind.COMPLETE), heard.events::toString);
                assertEquals(1, heard.count(after, Event.Kind.COMPLETE), heard.events::toString);
            }
        }
    }
}
