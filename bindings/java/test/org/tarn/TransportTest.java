package org.tarn;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** The library's posts carried by Java transports. */
class TransportTest {
    private static final Pattern ID = Pattern.compile("\"id\":(\\d+)");
    private static final Pattern URI = Pattern.compile("\\[\"(http://[^\"]*)\"\\]");

    /**
     * Answers each request with its own id and a result the function picks,
     * cut to the keys the request asks for as aria2 does.
     */
    static Transport answering(java.util.function.Function<String, String> result) {
        return (url, body, contentType) -> {
            String request = new String(body, StandardCharsets.UTF_8);
            Matcher m = ID.matcher(request);
            String id = m.find() ? m.group(1) : "1";
            String answer = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":"
                    + Fixtures.honourKeys(request, result.apply(request)) + "}";
            return new Transport.Response(200, answer.getBytes(StandardCharsets.UTF_8));
        };
    }

    @BeforeEach
    void setUp() throws TarnException {
        Fixtures.freshFake();
        Tarn.armWrites(true);
    }

    @AfterEach
    void tearDown() {
        Tarn.useFake();
    }

    @Test
    void theTransportGetsTheRequestsBytesAndItsAnswerComesBack() throws TarnException {
        List<String> seen = new ArrayList<>();
        Tarn.setTransport((url, body, contentType) -> {
            seen.add(url);
            seen.add(contentType);
            seen.add(new String(body, StandardCharsets.UTF_8));
            return answering(r -> "\"0123456789abcdef\"").post(url, body, contentType);
        });
        assertEquals("0123456789abcdef", Tarn.addUri("http://h/f", "/dl/𝄞 €", null));
        assertEquals(Fixtures.ENDPOINT, seen.get(0));
        assertEquals("application/json; charset=utf-8", seen.get(1));
        assertTrue(seen.get(2).contains("{\"dir\":\"/dl/𝄞 €\"}"), seen.get(2));
    }

    @Test
    void anHttpStatusIsTheDaemonsAnswer() {
        Tarn.setTransport((url, body, type) ->
                new Transport.Response(401, "Unauthorized".getBytes(StandardCharsets.US_ASCII)));
        TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(401, e.httpStatus());
        Tarn.setTransport((url, body, type) -> new Transport.Response(502, null));
        e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.EHTTP, e.status());
        assertEquals(502, e.httpStatus());
    }

    @Test
    void aTransportThatThrowsFailsTheCallAndLeavesNothingPending() throws TarnException {
        Tarn.setTransport((url, body, type) -> {
            throw new IOException("connection refused by 𝄞 host");
        });
        TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.ETRANSPORT, e.status());
        assertTrue(e.lastError().contains("java.io.IOException: connection refused by 𝄞 host"),
                e.lastError());

        // Not only IOException: whatever the transport throws stays inside.
        Tarn.setTransport((url, body, type) -> {
            throw new IllegalStateException("bug in the app's transport");
        });
        e = assertThrows(TarnException.class, () -> Tarn.pause("0123456789abcdef", false));
        assertEquals(TarnException.ETRANSPORT, e.status());
        assertTrue(e.lastError().contains("IllegalStateException"), e.lastError());

        Tarn.setTransport((url, body, type) -> null);
        e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.ETRANSPORT, e.status());

        // The next call runs normally.
        Tarn.setTransport(answering(r -> "{\"version\":\"1.36.0\"}"));
        assertEquals("{\"version\":\"1.36.0\"}", Tarn.getVersion());
    }

    @Test
    void anErrorFromTheTransportReachesTheCallerAsItself() throws TarnException {
        StackOverflowError overflow = new StackOverflowError("deep in the app's transport");
        Tarn.setTransport((url, body, type) -> {
            throw overflow;
        });
        assertEquals(overflow, assertThrows(StackOverflowError.class, Tarn::getVersion));
        assertEquals(overflow, assertThrows(StackOverflowError.class, Tarn::tellActive));
        // The host handler reports the failed post in its result; the Error
        // still reaches the caller.
        assertEquals(overflow, assertThrows(StackOverflowError.class, () -> Tarn.hostValidate(
                "{\"Config\":\"{\\\"Url\\\":\\\"" + Fixtures.ENDPOINT + "\\\"}\"}")));
        // Nothing of it is left for the next call, which fails as a plain
        // transport failure.
        Tarn.setTransport((url, body, type) -> {
            throw new IOException("down");
        });
        TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.Kind.TRANSPORT, e.kind());
        Tarn.setTransport(answering(r -> "\"OK\""));
        assertEquals("\"OK\"", Tarn.getVersion());
    }

    @Test
    void eachFailureHasTheKindAndRetryabilityItCallsFor() throws TarnException {
        Tarn.useFake();
        Object[][] cases = {
            // route status, body, expected kind, retryable
            {200, Fixtures.ok("{\"version\":\"1.36.0\"}"), null, false},
            {502, "", TarnException.Kind.HTTP, true},
            {429, "slow down", TarnException.Kind.HTTP, true},
            {404, "", TarnException.Kind.HTTP, false},
            {400, Fixtures.rpcError(1, "Unauthorized"), TarnException.Kind.AUTHENTICATION, false},
            {400, Fixtures.rpcError(1, "No such thing"), TarnException.Kind.RPC, false},
            {200, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":", TarnException.Kind.PROTOCOL,
             false},
        };
        for (Object[] c : cases) {
            Tarn.fakeReset();
            Tarn.fakeRoute("*", null, (Integer) c[0], (String) c[1]);
            if (c[2] == null) {
                Tarn.getVersion();
                continue;
            }
            TarnException e = assertThrows(TarnException.class, Tarn::getVersion,
                    () -> c[0] + " " + c[1]);
            assertEquals(c[2], e.kind(), e.toString());
            assertEquals(c[3], e.isRetryable(), e.toString());
        }
        Tarn.fakeReset();
        Tarn.fakeRouteFailure("*", null, "connection refused");
        TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.Kind.TRANSPORT, e.kind());
        assertTrue(e.isRetryable());
        Tarn.armWrites(false);
        e = assertThrows(TarnException.class, () -> Tarn.pause("0123456789abcdef", false));
        assertEquals(TarnException.Kind.REFUSED, e.kind());
        e = assertThrows(TarnException.class, () -> Tarn.tellStatus(""));
        assertEquals(TarnException.Kind.INVALID_ARGUMENT, e.kind());
        Tarn.setTransport(null);
        e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.Kind.NO_TRANSPORT, e.kind());
    }

    @Test
    void textsTheLibraryCutInsideACharacterStillDecode() throws TarnException {
        // The library cuts long texts to its buffers: what comes out must be
        // whole characters (U+FFFD at worst for bytes that are not UTF-8),
        // never a broken string or a JNI error.
        String music = "𝄞".repeat(600);
        Tarn.setTransport((url, body, type) -> {
            throw new IOException(music);
        });
        TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
        String text = e.lastError();
        assertTrue(text.startsWith("transport: java.io.IOException: 𝄞𝄞𝄞"), text);
        String tail = text.substring("transport: java.io.IOException: ".length())
                .replace("𝄞", "").replace("\uFFFD", "");
        assertEquals("", tail, "only whole characters and U+FFFD");
        assertTrue(text.length() < music.length());

        Tarn.useFake();
        Tarn.fakeRoute("*", null, 400, Fixtures.rpcError(1, "€".repeat(3000)));
        e = assertThrows(TarnException.class, Tarn::getVersion);
        assertTrue(e.rpcMessage().startsWith("€€€"), e.rpcMessage());
        assertEquals("", e.rpcMessage().replace("€", "").replace("\uFFFD", ""));
    }

    @Test
    void aTransportThatCallsBackIntoTheLibraryIsRefused() throws TarnException {
        AtomicReference<Throwable> inner = new AtomicReference<>();
        Tarn.setTransport((url, body, type) -> {
            try {
                Tarn.getVersion();
            } catch (Throwable t) {
                inner.set(t);
            }
            return answering(r -> "\"OK\"").post(url, body, type);
        });
        assertEquals("\"OK\"", Tarn.getSessionInfo());
        TarnException e = (TarnException) inner.get();
        assertEquals(TarnException.EINVAL, e.status());
        assertTrue(e.lastError().contains("inside its transport"), e.lastError());

        // A method that declares no TarnException throws
        // IllegalStateException instead, as the Javadoc says.
        Tarn.setTransport((url, body, type) -> {
            try {
                Tarn.lastError();
            } catch (Throwable t) {
                inner.set(t);
            }
            return answering(r -> "\"OK\"").post(url, body, type);
        });
        assertEquals("\"OK\"", Tarn.getSessionInfo());
        assertTrue(inner.get() instanceof IllegalStateException, String.valueOf(inner.get()));
    }

    @Test
    void manyJavaThreadsShareTheTransportOneCallAtATime() throws Exception {
        AtomicInteger inFlight = new AtomicInteger();
        AtomicInteger most = new AtomicInteger();
        Transport inner = answering(request -> {
            Matcher m = URI.matcher(request);
            if (!m.find()) return "[]";
            // The GID echoes the URI's number, so each caller can check it got its own.
            String n = m.group(1).substring("http://h/".length());
            return "\"" + String.format("%016x", Integer.parseInt(n)) + "\"";
        });
        Tarn.setTransport((url, body, type) -> {
            most.accumulateAndGet(inFlight.incrementAndGet(), Math::max);
            try {
                Thread.yield();
                return inner.post(url, body, type);
            } finally {
                inFlight.decrementAndGet();
            }
        });
        int threads = 8;
        int calls = 200;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        CountDownLatch start = new CountDownLatch(1);
        List<Future<Integer>> results = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            int base = t * calls;
            results.add(pool.submit(() -> {
                start.await();
                int good = 0;
                for (int i = 0; i < calls; i++) {
                    int n = base + i;
                    if (i % 2 == 0) {
                        if (Tarn.addUri("http://h/" + n, null, null).equals(String.format("%016x", n))) good++;
                    } else if (Tarn.tellActive().isEmpty()) {
                        good++;
                    }
                }
                return good;
            }));
        }
        start.countDown();
        for (Future<Integer> f : results) assertEquals(calls, f.get(60, TimeUnit.SECONDS));
        pool.shutdown();
        assertEquals(1, most.get(), "posts overlapped");
    }

    @Test
    void nativeThreadsAreAttachedForThePostAndDetachedAfter() throws Exception {
        List<String> threads = new ArrayList<>();
        Transport answer = answering(r -> "{\"version\":\"1.36.0\"}");
        Tarn.setTransport((url, body, type) -> {
            threads.add(Thread.currentThread().getName());
            return answer.post(url, body, type);
        });
        assertEquals(5, NativeThreads.getVersionOnFreshThreads(5));
        assertEquals(List.of("tarn-transport", "tarn-transport", "tarn-transport",
                             "tarn-transport", "tarn-transport"), threads);
        // Each thread was detached again: none of them is still known to the JVM.
        assertTrue(Thread.getAllStackTraces().keySet().stream()
                           .noneMatch(t -> t.getName().equals("tarn-transport")));

        // A throwing transport on such a thread fails the call and leaves the
        // thread clean to detach.
        Tarn.setTransport((url, body, type) -> {
            throw new IOException("down");
        });
        assertEquals(0, NativeThreads.getVersionOnFreshThreads(2));
        assertTrue(Tarn.lastError().contains("java.io.IOException: down"), Tarn.lastError());

        // A transport on such a thread that calls back into the binding is
        // refused at once, as on a Java caller's thread (it must not wait
        // for the turn its own exchange holds).
        AtomicReference<Throwable> inner = new AtomicReference<>();
        Tarn.setTransport((url, body, type) -> {
            try {
                Tarn.getSessionInfo();
            } catch (Throwable t) {
                inner.set(t);
            }
            return answer.post(url, body, type);
        });
        assertEquals(1, NativeThreads.getVersionOnFreshThreads(1));
        assertEquals(TarnException.EINVAL, ((TarnException) inner.get()).status());
    }

    @Test
    void aBlockingTransportHoldsTheTurnOfExchangesButNotOfTheConfiguration() throws Exception {
        CountDownLatch entered = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        Transport answer = answering(r -> "\"OK\"");
        Tarn.setTransport((url, body, type) -> {
            entered.countDown();
            try {
                release.await();
            } catch (InterruptedException e) {
                throw new IOException("interrupted", e);
            }
            return answer.post(url, body, type);
        });
        ExecutorService pool = Executors.newFixedThreadPool(3);
        Future<String> blocked = pool.submit(Tarn::getVersion);
        assertTrue(entered.await(30, TimeUnit.SECONDS));
        // The configuration does not wait for the exchange; another
        // exchange does: it cannot finish while the first is inside the
        // transport.
        assertTrue(pool.submit(Tarn::writesArmed).get(30, TimeUnit.SECONDS));
        assertEquals(Fixtures.ENDPOINT, pool.submit(Tarn::endpoint).get(30, TimeUnit.SECONDS));
        Future<String> waiting = pool.submit(Tarn::getSessionInfo);
        for (int i = 0; i < 50 && !waiting.isDone(); i++) Thread.sleep(2);
        assertFalse(waiting.isDone());
        assertFalse(blocked.isDone());
        release.countDown();
        assertEquals("\"OK\"", blocked.get(30, TimeUnit.SECONDS));
        assertEquals("\"OK\"", waiting.get(30, TimeUnit.SECONDS));
        pool.shutdown();
    }

    @Test
    void interruptingABlockedCallEndsItAsCancelled() throws Exception {
        CountDownLatch entered = new CountDownLatch(1);
        Tarn.setTransport((url, body, type) -> {
            entered.countDown();
            try {
                new CountDownLatch(1).await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IOException("interrupted", e);
            }
            return null;
        });
        AtomicReference<Object> outcome = new AtomicReference<>();
        Thread worker = new Thread(() -> {
            try {
                outcome.set(Tarn.getVersion());
            } catch (TarnException e) {
                outcome.set(e);
            }
        });
        worker.start();
        assertTrue(entered.await(30, TimeUnit.SECONDS));
        worker.interrupt();
        worker.join(30_000);
        assertFalse(worker.isAlive());
        TarnException e = (TarnException) outcome.get();
        assertEquals(TarnException.ETRANSPORT, e.status());
        assertEquals(TarnException.Kind.CANCELLED, e.kind());
        assertTrue(e.lastError().contains("interrupted"), e.lastError());
    }
}
