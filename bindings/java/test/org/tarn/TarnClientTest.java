package org.tarn;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/** Clients of several daemons, side by side, against Java transports. */
class TarnClientTest {
    private final ExecutorService pool = Executors.newCachedThreadPool();

    @AfterEach
    void tearDown() {
        pool.shutdownNow();
        Tarn.useFake();
    }

    private static TarnClient client(Transport t) throws TarnException {
        return TarnClient.builder().transport(t).endpoint(Fixtures.ENDPOINT).token("t")
                .arm(true, false).build();
    }

    private static String task(String gid, String errorMessage) {
        return "{\"gid\":\"" + gid + "\",\"status\":\"error\",\"errorCode\":\"9\","
                + "\"errorMessage\":\"" + errorMessage + "\",\"dir\":\"/dl\",\"files\":[]}";
    }

    // Eight clients on eight threads, each its own daemon: every call gets
    // its own daemon's answer, and the calls overlap.
    @Test
    void eightClientsOnEightThreadsRunInParallel() throws Exception {
        int n = 8;
        CountDownLatch together = new CountDownLatch(n);
        List<TarnClient> clients = new ArrayList<>();
        for (int c = 0; c < n; c++) {
            String gid = String.format("%016x", c + 1);
            clients.add(client(TransportTest.answering(request -> {
                together.countDown();
                try {
                    // Every post waits until all eight are in flight at once.
                    if (!together.await(10, TimeUnit.SECONDS)) throw new IllegalStateException();
                } catch (InterruptedException e) {
                    throw new IllegalStateException(e);
                }
                return "[" + task(gid, "mine") + "]";
            })));
        }
        List<Future<String>> results = new ArrayList<>();
        for (TarnClient c : clients) results.add(pool.submit(() -> c.tellActive().get(0).gid()));
        for (int c = 0; c < n; c++) {
            assertEquals(String.format("%016x", c + 1), results.get(c).get(20, TimeUnit.SECONDS));
        }
        for (TarnClient c : clients) c.close();
    }

    @Test
    void textsComeWholeAndEachClientKeepsItsOwnDiagnostics() throws Exception {
        String message = "Failed to open the file /dl/" + "x".repeat(300);
        try (TarnClient good = client(TransportTest.answering(r -> "[" + task("00000000000000a1",
                     message) + "]"));
             TarnClient bad = client((url, body, type) -> new Transport.Response(502, null))) {
            Task t = good.tellActive().get(0);
            assertEquals(message, t.errorMessage());
            assertEquals(Task.Status.ERROR, t.status());
            TarnException e = assertThrows(TarnException.class, bad::tellActive);
            assertEquals(TarnException.Kind.HTTP, e.kind());
            assertEquals(502, e.httpStatus());
            assertEquals("[" + task("00000000000000a1", message) + "]",
                    good.call("aria2.tellActive", null));
        }
    }

    @Test
    void closeCancelsWhatRunsAndCallsAfterItAreRefused() throws Exception {
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.SILENT)) {
            TarnClient c = TarnClient.builder().transport(new UrlConnectionTransport(60_000))
                    .endpoint(d.endpoint()).build();
            Future<List<Task>> call = pool.submit(c::tellActive);
            Thread.sleep(300);
            // The configuration does not wait for the hung call.
            assertEquals(d.endpoint(), pool.submit(c::endpoint).get(5, TimeUnit.SECONDS));
            pool.submit(() -> {
                c.setToken("other");
                return null;
            }).get(5, TimeUnit.SECONDS);
            assertFalse(call.isDone());
            long start = System.nanoTime();
            c.close();
            TarnException e = (TarnException) assertThrows(ExecutionException.class,
                    () -> call.get(5, TimeUnit.SECONDS)).getCause();
            assertEquals(TarnException.Kind.CANCELLED, e.kind(), e.toString());
            assertTrue(System.nanoTime() - start < TimeUnit.SECONDS.toNanos(3));
            c.close();  // idempotent
            assertThrows(IllegalStateException.class, c::tellActive);
            assertThrows(IllegalStateException.class, () -> c.setEndpoint(d.endpoint()));
        }
    }

    @Test
    void theDefaultClientIsTarnsAndCloseLeavesItAlone() throws Exception {
        Tarn.setTransport(TransportTest.answering(r -> "[" + task("00000000000000d1", "d") + "]"));
        Tarn.setEndpoint(Fixtures.ENDPOINT);
        TarnClient d = Tarn.defaultClient();
        assertEquals("00000000000000d1", d.tellActive().get(0).gid());
        d.close();
        assertEquals("00000000000000d1", Tarn.defaultClient().tellActive().get(0).gid());
        assertEquals("00000000000000d1", Tarn.tellActive().get(0).gid());
    }

    @Test
    void aClientCalledFromInsideItsOwnTransportIsRefused() throws Exception {
        TarnClient[] self = new TarnClient[1];
        Throwable[] inner = new Throwable[1];
        self[0] = client((url, body, type) -> {
            try {
                self[0].tellActive();
            } catch (Throwable t) {
                inner[0] = t;
            }
            return new Transport.Response(200,
                    Fixtures.ok("[]").replace("\"id\":1", "\"id\":" + idOf(body))
                            .getBytes(StandardCharsets.UTF_8));
        });
        assertTrue(self[0].tellActive().isEmpty());
        assertEquals(TarnException.EINVAL, ((TarnException) inner[0]).status());
        self[0].close();
    }

    private static String idOf(byte[] body) {
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("\"id\":(\\d+)")
                .matcher(new String(body, StandardCharsets.UTF_8));
        return m.find() ? m.group(1) : "1";
    }
}
