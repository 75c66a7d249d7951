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
}
