package org.tarn;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The built-in transports against daemons that never answer, drip, or send
 * without end: every post ends within its bound, with a clear error, and a
 * cancel from another thread ends it at once.
 */
class BoundsTest {
    private static final byte[] REQUEST =
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"aria2.getVersion\",\"params\":[]}"
                    .getBytes(StandardCharsets.UTF_8);
    private static final String TYPE = "application/json; charset=utf-8";

    /** Every built-in transport that this build made (the build names them). */
    static Stream<String> transports() {
        return Arrays.stream(System.getProperty("org.tarn.transports").split(","));
    }

    static Transport make(String name, long timeoutMillis) throws Exception {
        return (Transport) Class.forName("org.tarn." + name).getConstructor(long.class)
                .newInstance(timeoutMillis);
    }

    private final ExecutorService pool = Executors.newCachedThreadPool();

    @AfterEach
    void tearDown() {
        pool.shutdownNow();
        Tarn.useFake();
    }

    @Test
    void everyBuiltTransportIsThere() throws Exception {
        assertTrue(transports().count() >= 2);
        for (String name : (Iterable<String>) transports()::iterator) {
            Transport t = (Transport) Class.forName("org.tarn." + name).getConstructor()
                    .newInstance();
            Throwable e = assertThrows(java.lang.reflect.InvocationTargetException.class,
                    () -> make(name, 0)).getCause();
            assertTrue(e instanceof IllegalArgumentException, String.valueOf(e));
            assertTrue(t instanceof Transport, name);
        }
    }

    @ParameterizedTest
    @MethodSource("transports")
    void aWholeAnswerComesBackWhateverItsStatus(String name) throws Exception {
        Transport t = make(name, 5000);
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.ANSWERING)) {
            Transport.Response r = t.post(d.endpoint(), REQUEST, TYPE);
            assertEquals(200, r.status());
            assertArrayEquals("{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":\"OK\"}"
                    .getBytes(StandardCharsets.UTF_8), r.body());
        }
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.ERROR_500)) {
            Transport.Response r = t.post(d.endpoint(), REQUEST, TYPE);
            assertEquals(500, r.status());
            assertEquals("daemon trouble", new String(r.body(), StandardCharsets.UTF_8));
        }
    }

    // A daemon that never answers, and one that sends a byte every 100 ms
    // (always within the idle bound): the exchange bound ends both, through
    // the library, and the VM goes on.
    @ParameterizedTest
    @MethodSource("transports")
    void aSilentOrDrippingDaemonIsEndedByTheExchangeBound(String name) throws Exception {
        for (MisbehavingDaemon.Mode mode :
                new MisbehavingDaemon.Mode[] {MisbehavingDaemon.Mode.SILENT,
                                              MisbehavingDaemon.Mode.DRIPPING}) {
            try (MisbehavingDaemon d = new MisbehavingDaemon(mode)) {
                Tarn.setTransport(make(name, 1000));
                Tarn.setEndpoint(d.endpoint());
                long start = System.nanoTime();
                TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
                long millis = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
                assertEquals(TarnException.Kind.TRANSPORT, e.kind(), mode + ": " + e);
                assertTrue(e.isRetryable());
                assertTrue(millis >= 900 && millis < 4000, mode + " ended after " + millis + " ms");
                assertTrue(e.lastError().contains("1000 ms"), e.lastError());
            }
        }
    }

    @ParameterizedTest
    @MethodSource("transports")
    void anEndlessAnswerEndsAtTheCap(String name) throws Exception {
        Transport t = make(name, 60_000);
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.ENDLESS)) {
            IOException e = assertThrows(IOException.class,
                    () -> t.post(d.endpoint(), REQUEST, TYPE));
            assertTrue(String.valueOf(e.getMessage()).contains("larger than 64 MiB"),
                    String.valueOf(e));
        }
        // The transport still works after it.
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.ANSWERING)) {
            assertEquals(200, t.post(d.endpoint(), REQUEST, TYPE).status());
        }
    }

    @ParameterizedTest
    @MethodSource("transports")
    void cancelEndsAPostFromAnotherThread(String name) throws Exception {
        Transport t = make(name, 60_000);
        for (MisbehavingDaemon.Mode mode :
                new MisbehavingDaemon.Mode[] {MisbehavingDaemon.Mode.SILENT,
                                              MisbehavingDaemon.Mode.DRIPPING}) {
            try (MisbehavingDaemon d = new MisbehavingDaemon(mode)) {
                Future<Transport.Response> post =
                        pool.submit(() -> t.post(d.endpoint(), REQUEST, TYPE));
                Thread.sleep(300);
                assertFalse(post.isDone());
                long start = System.nanoTime();
                t.cancel();
                Throwable e = assertThrows(java.util.concurrent.ExecutionException.class,
                        () -> post.get(5, TimeUnit.SECONDS)).getCause();
                assertTrue(e instanceof InterruptedIOException, mode + ": " + e);
                assertTrue(System.nanoTime() - start < TimeUnit.SECONDS.toNanos(2));
            }
        }
        // A cancel ends only what runs: the next post works.
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.ANSWERING)) {
            assertEquals(200, t.post(d.endpoint(), REQUEST, TYPE).status());
        }
    }

    @ParameterizedTest
    @MethodSource("transports")
    void tarnCancelEndsTheCallWithKindCancelled(String name) throws Exception {
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.SILENT)) {
            Tarn.setTransport(make(name, 60_000));
            Tarn.setEndpoint(d.endpoint());
            CountDownLatch started = new CountDownLatch(1);
            Future<String> call = pool.submit(() -> {
                started.countDown();
                return Tarn.getVersion();
            });
            assertTrue(started.await(5, TimeUnit.SECONDS));
            Thread.sleep(300);
            // Neither the getter nor the cancel waits for the call.
            assertEquals(d.endpoint(), pool.submit(Tarn::endpoint).get(5, TimeUnit.SECONDS));
            Tarn.cancel();
            Throwable e = assertThrows(java.util.concurrent.ExecutionException.class,
                    () -> call.get(5, TimeUnit.SECONDS)).getCause();
            TarnException te = (TarnException) e;
            assertEquals(TarnException.Kind.CANCELLED, te.kind(), te.toString());
            assertEquals(TarnException.ETRANSPORT, te.status());
            assertFalse(te.isRetryable());
            assertTrue(te.lastError().contains("cancelled"), te.lastError());
        }
        // The next call through the same transport runs normally.
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.ANSWERING)) {
            Tarn.setEndpoint(d.endpoint());
            assertEquals("\"OK\"", Tarn.getVersion());
        }
    }

    // An interrupt of the calling thread ends the call at once as
    // CANCELLED, and the thread's interrupt flag stays set; the next call
    // through the same transport runs normally.
    @ParameterizedTest
    @MethodSource("transports")
    void anInterruptEndsTheCallAsCancelledAndKeepsTheFlag(String name) throws Exception {
        Transport t = make(name, 60_000);
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.SILENT);
             TarnClient c = TarnClient.builder().transport(t).endpoint(d.endpoint()).build()) {
            java.util.concurrent.atomic.AtomicLong ended = new java.util.concurrent.atomic.AtomicLong();
            Future<Object[]> call = pool.submit(() -> {
                Object[] out = new Object[2];
                try {
                    c.daemonVersion();
                } catch (TarnException e) {
                    out[0] = e;
                }
                ended.set(System.nanoTime());
                out[1] = Thread.currentThread().isInterrupted();
                return out;
            });
            Thread.sleep(300);
            long start = System.nanoTime();
            call.cancel(true); // interrupts the calling thread
            long deadline = start + TimeUnit.SECONDS.toNanos(5);
            while (ended.get() == 0 && System.nanoTime() < deadline) Thread.sleep(5);
            assertTrue(ended.get() != 0, "the call did not end");
            long millis = TimeUnit.NANOSECONDS.toMillis(ended.get() - start);
            assertTrue(millis < 500, name + " ended " + millis + " ms after the interrupt");
        }
        // Interrupted before the call: it ends at once, the flag kept.
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.SILENT);
             TarnClient c = TarnClient.builder().transport(t).endpoint(d.endpoint()).build()) {
            Object[] out = pool.submit(() -> {
                Thread.currentThread().interrupt();
                long start = System.nanoTime();
                TarnException e = assertThrows(TarnException.class, c::daemonVersion);
                return new Object[] {e, Thread.currentThread().isInterrupted(),
                        TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start)};
            }).get(10, TimeUnit.SECONDS);
            TarnException e = (TarnException) out[0];
            assertEquals(TarnException.Kind.CANCELLED, e.kind(), e.toString());
            assertEquals(Boolean.TRUE, out[1], "the interrupt flag was cleared");
            assertTrue((Long) out[2] < 500, name + " took " + out[2] + " ms");
            assertTrue(e.toString().contains("cancelled"), e.toString());
        }
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.ANSWERING)) {
            assertEquals(200, t.post(d.endpoint(), REQUEST, TYPE).status());
        }
    }

    // A body shorter than its Content-Length is an error; bytes beyond it
    // never reach the next answer (the connection is not reused).
    @ParameterizedTest
    @MethodSource("transports")
    void theContentLengthIsHeld(String name) throws Exception {
        Transport t = make(name, 5000);
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.SHORT)) {
            IOException e = assertThrows(IOException.class,
                    () -> t.post(d.endpoint(), REQUEST, TYPE));
            assertTrue(e != null);
        }
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.EXTRA)) {
            for (int i = 0; i < 3; i++) {
                Transport.Response r = t.post(d.endpoint(), REQUEST, TYPE);
                assertEquals(200, r.status(), "post " + i);
                assertEquals("{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":\"OK\"}",
                        new String(r.body(), StandardCharsets.UTF_8), "post " + i);
            }
        }
    }

    /** Every push source built: the JDK's, and OkHttp's when its jar is. */
    static Stream<String> pushSources() {
        return transports().anyMatch("OkHttpTransport"::equals)
                ? Stream.of("JdkWebSocketPush", "OkHttpWebSocketPush")
                : Stream.of("JdkWebSocketPush");
    }

    // A message over 1 MiB ends the connection as failed, whether one frame
    // claims it (2^62 bytes), or fragments add up to it; a message of
    // several fragments under the bound comes whole.
    @ParameterizedTest
    @MethodSource("pushSources")
    void aPushSourceEndsAConnectionAtAnOverlongMessage(String name) throws Exception {
        long mib = 1 << 20;
        java.util.Map<String, java.util.List<HostileWebSocket.Frame>> cases =
                new java.util.LinkedHashMap<>();
        cases.put("one frame claiming 2^62 bytes", Arrays.asList(
                new HostileWebSocket.Frame(0x81, 1L << 62, 2 * mib)));
        java.util.List<HostileWebSocket.Frame> fragments = new java.util.ArrayList<>();
        fragments.add(new HostileWebSocket.Frame(0x01, 64 * 1024, 64 * 1024));
        for (int i = 0; i < 40; i++) fragments.add(new HostileWebSocket.Frame(0x00, 64 * 1024, 64 * 1024));
        cases.put("endless fragments", fragments);
        for (java.util.Map.Entry<String, java.util.List<HostileWebSocket.Frame>> k
                : cases.entrySet()) {
            try (HostileWebSocket ws = new HostileWebSocket(k.getValue())) {
                java.util.concurrent.LinkedBlockingQueue<Object> told =
                        new java.util.concurrent.LinkedBlockingQueue<>();
                PushSource source = (PushSource) Class.forName("org.tarn." + name)
                        .getConstructor().newInstance();
                PushSource.Connection c = source.connect(ws.url(), sink(told));
                // The frames may come with the upgrade's answer: the
                // connection may fail before it is told open.
                Object end = told.poll(10, TimeUnit.SECONDS);
                if ("opened".equals(end)) end = told.poll(10, TimeUnit.SECONDS);
                assertTrue(end instanceof Throwable, k.getKey() + ": " + end);
                assertTrue(String.valueOf(((Throwable) end).getMessage()).contains("1 MiB"),
                        k.getKey() + ": " + end);
                c.close();
            }
        }
        // Three fragments, 600 KiB in all, then a short message: both whole.
        try (HostileWebSocket ws = new HostileWebSocket(Arrays.asList(
                     new HostileWebSocket.Frame(0x01, 200 * 1024, 200 * 1024),
                     new HostileWebSocket.Frame(0x89, 4, 4), // a ping between fragments
                     new HostileWebSocket.Frame(0x00, 200 * 1024, 200 * 1024),
                     new HostileWebSocket.Frame(0x80, 200 * 1024, 200 * 1024),
                     new HostileWebSocket.Frame(0x81, 5, 5)))) {
            java.util.concurrent.LinkedBlockingQueue<Object> told =
                    new java.util.concurrent.LinkedBlockingQueue<>();
            PushSource source = (PushSource) Class.forName("org.tarn." + name)
                    .getConstructor().newInstance();
            PushSource.Connection c = source.connect(ws.url(), sink(told));
            assertEquals("opened", told.poll(5, TimeUnit.SECONDS));
            assertEquals(600 * 1024, ((String) told.poll(10, TimeUnit.SECONDS)).length());
            assertEquals("aaaaa", told.poll(5, TimeUnit.SECONDS));
            c.close();
        }
    }

    // A watch whose WebSocket a hostile daemon keeps ending with an
    // overlong message opens it again, with its back-off, and goes on.
    @ParameterizedTest
    @MethodSource("pushSources")
    void aWatchReopensAWebSocketEndedByAnOverlongMessage(String name) throws Exception {
        try (HostileWebSocket ws = new HostileWebSocket(Arrays.asList(
                     new HostileWebSocket.Frame(0x81, 1L << 62, 2 << 20)));
             TarnClient c = TarnClient.builder().transport(new UrlConnectionTransport(500))
                                    .endpoint(ws.url().replace("ws://", "http://"))
                                    .push((PushSource) Class.forName("org.tarn." + name)
                                                    .getConstructor().newInstance())
                                    .build()) {
            Watch w = c.watch(r -> {}, 60_000, Runnable::run);
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
            while (ws.upgrades.get() < 3 && System.nanoTime() < end) Thread.sleep(20);
            assertTrue(ws.upgrades.get() >= 3, "upgrades: " + ws.upgrades.get());
            assertTrue(w.isRunning());
        }
    }

    private static PushSource.Sink sink(java.util.concurrent.BlockingQueue<Object> told) {
        return new PushSource.Sink() {
            @Override public void opened() {
                told.add("opened");
            }
            @Override public void message(String text) {
                told.add(text);
            }
            @Override public void closed(Throwable cause) {
                told.add(cause != null ? cause : "closed");
            }
        };
    }
}
