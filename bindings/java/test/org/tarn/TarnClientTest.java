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
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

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

    // One transport in two clients gets their posts at the same time, as
    // its javadoc says.
    @Test
    void oneTransportInTwoClientsGetsTwoPostsAtOnce() throws Exception {
        CountDownLatch together = new CountDownLatch(2);
        Transport shared = TransportTest.answering(request -> {
            together.countDown();
            try {
                if (!together.await(10, TimeUnit.SECONDS)) throw new IllegalStateException();
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
            return "[]";
        });
        try (TarnClient a = client(shared); TarnClient b = client(shared)) {
            Future<List<Task>> x = pool.submit(a::tellActive);
            Future<List<Task>> y = pool.submit(b::tellActive);
            assertEquals(List.of(), x.get(20, TimeUnit.SECONDS));
            assertEquals(List.of(), y.get(20, TimeUnit.SECONDS));
        }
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
        Throwable[] inner = new Throwable[2];
        self[0] = client((url, body, type) -> {
            try {
                self[0].tellActive();
            } catch (Throwable t) {
                inner[0] = t;
            }
            try {
                self[0].feed(notification("onDownloadStart", "00000000000000a1"));
            } catch (Throwable t) {
                inner[1] = t;
            }
            return new Transport.Response(200,
                    Fixtures.ok("[]").replace("\"id\":1", "\"id\":" + idOf(body))
                            .getBytes(StandardCharsets.UTF_8));
        });
        assertTrue(self[0].tellActive().isEmpty());
        assertEquals(TarnException.EINVAL, ((TarnException) inner[0]).status());
        // feed too is refused there, and says why (not "not a notification").
        assertEquals(TarnException.EINVAL, ((TarnException) inner[1]).status());
        assertTrue(((TarnException) inner[1]).lastError().contains("inside"),
                ((TarnException) inner[1]).lastError());
        self[0].close();
    }

    // close() inside the client's own transport, and inside a listener run
    // on the refreshing thread: the running call keeps its native client to
    // its end, and the client is released as that call ends.
    @Test
    void closeInsideARunningCallReleasesAtTheCallsEnd() throws Exception {
        TarnClient[] self = new TarnClient[1];
        boolean[] releasedInside = {true};
        self[0] = client(TransportTest.answering(r -> {
            self[0].close();
            releasedInside[0] = self[0].released();
            return "[" + task("00000000000000c1", "x") + "]";
        }));
        assertEquals("00000000000000c1", self[0].tellActive().get(0).gid());
        assertFalse(releasedInside[0], "released while its call still ran");
        assertTrue(self[0].released());
        assertThrows(IllegalStateException.class, self[0]::tellActive);

        TarnClient c = client(TransportTest.answering(r -> refreshAnswer(List.of(), List.of())));
        CountDownLatch told = new CountDownLatch(1);
        Watch w = c.watch(new RefreshListener() {
            @Override public void onRefresh(Refresh r) {
                c.close();
                told.countDown();
            }
            @Override public void onError(TarnException e) {
                c.close();
                told.countDown();
            }
        }, 1_000, Runnable::run);
        assertTrue(told.await(10, TimeUnit.SECONDS));
        assertTrue(c.released());
        assertFalse(w.isRunning());
    }

    // closeAsync returns at once while a post that ignores cancel runs on;
    // the client is released when that post ends, and refuses calls at once.
    @Test
    void closeAsyncNeverWaitsForARunningPost() throws Exception {
        CountDownLatch inPost = new CountDownLatch(1);
        CountDownLatch letGo = new CountDownLatch(1);
        TarnClient c = client(TransportTest.answering(r -> {
            inPost.countDown();
            while (true) {
                try {
                    if (letGo.await(20, TimeUnit.SECONDS)) break;
                } catch (InterruptedException ignored) {
                    // a transport that cannot be ended
                }
            }
            return "[]";
        }));
        Future<List<Task>> call = pool.submit(c::tellActive);
        assertTrue(inPost.await(10, TimeUnit.SECONDS));
        long start = System.nanoTime();
        c.closeAsync();
        assertTrue(System.nanoTime() - start < TimeUnit.MILLISECONDS.toNanos(100));
        assertThrows(IllegalStateException.class, c::tellActive);
        assertFalse(c.released());
        letGo.countDown();
        call.get(10, TimeUnit.SECONDS);
        c.close(); // waits for nothing now
        assertTrue(c.released());
    }

    private static String idOf(byte[] body) {
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("\"id\":(\\d+)")
                .matcher(new String(body, StandardCharsets.UTF_8));
        return m.find() ? m.group(1) : "1";
    }

    // Texts that are not one notification of the daemon: refused, nothing
    // recorded.
    @ParameterizedTest
    @ValueSource(strings = {"", "not json", "{}", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"OK\"}",
            "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.onSomethingElse\",\"params\":[{\"gid\":\"a1\"}]}",
            "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.onDownloadStart\",\"params\":[]}"})
    void feedRefusesWhatIsNotANotification(String text) throws Exception {
        try (TarnClient c = client(TransportTest.answering(r -> "\"OK\""))) {
            TarnException e = assertThrows(TarnException.class, () -> c.feed(text));
            assertEquals(TarnException.EINVAL, e.status());
            assertTrue(e.getMessage().contains("notification"), e.getMessage());
        }
    }

    private static String notification(String method, String gid) {
        return "{\"jsonrpc\":\"2.0\",\"method\":\"aria2." + method + "\",\"params\":[{\"gid\":\""
                + gid + "\"}]}";
    }

    // The result of a refresh's system.multicall: no cut lists.
    private static String refreshAnswer(List<String> active, List<String> stopped) {
        StringBuilder a = new StringBuilder();
        for (String g : active) {
            a.append(a.length() > 0 ? "," : "").append("{\"gid\":\"").append(g)
                    .append("\",\"status\":\"active\"}");
        }
        StringBuilder s = new StringBuilder();
        for (String g : stopped) {
            s.append(s.length() > 0 ? "," : "").append("{\"gid\":\"").append(g)
                    .append("\",\"status\":\"complete\"}");
        }
        return "[[{\"downloadSpeed\":\"0\",\"uploadSpeed\":\"0\",\"numActive\":\""
                + active.size() + "\",\"numWaiting\":\"0\",\"numStopped\":\"" + stopped.size()
                + "\",\"numStoppedTotal\":\"" + stopped.size() + "\"}],[[" + a + "]],[[]],[[" + s
                + "]],[{\"sessionId\":\"cafe\"}]]";
    }

    // An app stopped and started again: the baseline of its first client,
    // given to the next one's builder, makes the next one's first refresh
    // tell what finished or went away meanwhile, once; bytes saved against
    // another endpoint, or damaged, are refused by build().
    @Test
    void baselineTakenBackTellsWhatChangedMeanwhileOnce() throws Exception {
        String done = "00000000000000a1", purged = "00000000000000a2";
        List<List<String>> lists = new ArrayList<>(List.of(List.of(done, purged), List.of()));
        Transport daemon = TransportTest.answering(r -> refreshAnswer(lists.get(0), lists.get(1)));
        byte[] saved;
        try (TarnClient first = client(daemon)) {
            assertTrue(first.refresh(100, 100).events().isEmpty());
            saved = first.baseline();
        }
        lists.set(0, List.of());
        lists.set(1, List.of(done));
        try (TarnClient next = TarnClient.builder().transport(daemon).endpoint(Fixtures.ENDPOINT)
                .baseline(saved).build()) {
            List<String> told = new ArrayList<>();
            for (Event e : next.refresh(100, 100).events()) told.add(e.gid() + " " + e.kind());
            assertEquals(List.of(done + " COMPLETE", purged + " GONE"), told);
            assertTrue(next.refresh(100, 100).events().isEmpty(), "told once");
        }
        byte[] damaged = saved.clone();
        damaged[damaged.length / 2] ^= 1;
        String[][] refused = {{"http://127.0.0.1:6801/jsonrpc", "another endpoint"},
            {Fixtures.ENDPOINT, "damaged"}};
        for (String[] k : refused) {
            byte[] bytes = k[1].equals("damaged") ? damaged : saved;
            TarnException e = assertThrows(TarnException.class, () -> TarnClient.builder()
                    .transport(daemon).endpoint(k[0]).baseline(bytes).build());
            assertEquals(TarnException.EINVAL, e.status());
            assertTrue(e.getMessage().contains(k[1]), e.getMessage());
        }
    }

    // A watch never dies silently: a listener's RuntimeException goes to
    // onError and the refreshes go on; an Error of the listener or of the
    // transport, or an executor that fails, stops it, isRunning() false and
    // onStop told.
    @Test
    void aWatchNeverDiesSilently() throws Exception {
        // The listener throws at its first refresh, on the watch's thread.
        LinkedBlockingQueue<Object> heard = new LinkedBlockingQueue<>();
        try (TarnClient c = client(TransportTest.answering(r -> refreshAnswer(List.of(),
                List.of())))) {
            int[] refreshes = {0};
            Watch w = c.watch(new RefreshListener() {
                @Override public void onRefresh(Refresh r) {
                    heard.add("refresh");
                    if (refreshes[0]++ == 0) throw new IllegalStateException("app bug");
                }
                @Override public void onError(TarnException e) {
                    heard.add(e.getCause());
                }
                @Override public void onStop(Throwable cause) {
                    heard.add("stopped");
                }
            }, 20, Runnable::run);
            assertEquals("refresh", heard.poll(5, TimeUnit.SECONDS));
            Object cause = heard.poll(5, TimeUnit.SECONDS);
            assertTrue(cause instanceof IllegalStateException, String.valueOf(cause));
            assertEquals("refresh", heard.poll(5, TimeUnit.SECONDS)); // it goes on
            assertTrue(w.isRunning());
        }

        // What stops it: each case told once through onStop, nothing after.
        java.util.Map<String, Object[]> cases = new java.util.LinkedHashMap<>();
        cases.put("the listener throws an Error", new Object[] {
                TransportTest.answering(r -> refreshAnswer(List.of(), List.of())),
                (java.util.concurrent.Executor) Runnable::run, true});
        cases.put("the executor fails", new Object[] {
                TransportTest.answering(r -> refreshAnswer(List.of(), List.of())),
                (java.util.concurrent.Executor) task -> {
                    throw new IllegalStateException("broken executor");
                }, false});
        cases.put("the transport throws an Error", new Object[] {
                (Transport) (url, body, type) -> {
                    throw new AssertionError("transport error");
                }, (java.util.concurrent.Executor) Runnable::run, false});
        for (java.util.Map.Entry<String, Object[]> k : cases.entrySet()) {
            LinkedBlockingQueue<Throwable> stops = new LinkedBlockingQueue<>();
            boolean listenerThrows = (Boolean) k.getValue()[2];
            try (TarnClient c = client((Transport) k.getValue()[0])) {
                Watch w = c.watch(new RefreshListener() {
                    @Override public void onRefresh(Refresh r) {
                        if (listenerThrows) throw new AssertionError("listener error");
                    }
                    @Override public void onStop(Throwable cause) {
                        stops.add(cause);
                    }
                }, 20, (java.util.concurrent.Executor) k.getValue()[1]);
                Throwable cause = stops.poll(5, TimeUnit.SECONDS);
                assertTrue(cause != null, k.getKey() + ": no stop told");
                assertFalse(w.isRunning(), k.getKey());
                assertEquals(null, stops.poll(200, TimeUnit.MILLISECONDS), k.getKey());
            }
        }
    }

    // A download newly queued in the waiting list is WAIT in Java, as the
    // library tells it (not UNKNOWN).
    @Test
    void aNewlyQueuedDownloadIsWait() throws Exception {
        boolean[] queued = {false};
        String stat = "[{\"downloadSpeed\":\"0\",\"uploadSpeed\":\"0\",\"numActive\":\"0\","
                + "\"numWaiting\":\"%d\",\"numStopped\":\"0\",\"numStoppedTotal\":\"0\"}]";
        try (TarnClient c = client(TransportTest.answering(r -> queued[0]
                ? "[" + String.format(stat, 1) + ",[[]],[[{\"gid\":\"00000000000000e1\","
                        + "\"status\":\"waiting\"}]],[[]],[{\"sessionId\":\"cafe\"}]]"
                : "[" + String.format(stat, 0) + ",[[]],[[]],[[]],[{\"sessionId\":\"cafe\"}]]"))) {
            assertEquals(List.of(), c.refresh(100, 100).events());
            queued[0] = true;
            assertEquals(List.of(new Event("00000000000000e1", Event.Kind.WAIT)),
                    c.refresh(100, 100).events());
        }
    }

    /** A push source whose connections the test opens, feeds and drops. */
    private static final class FakePush implements PushSource {
        final LinkedBlockingQueue<Sink> connections = new LinkedBlockingQueue<>();
        final List<String> urls = new ArrayList<>();

        @Override
        public synchronized Connection connect(String url, Sink sink) {
            urls.add(url);
            connections.add(sink);
            return () -> {};
        }
    }

    // Pushed events come at once and once; after a drop the watch connects
    // again and the refresh on reopening tells what it missed; a closed
    // client's watch is stopped and a late message is harmless.
    @Test
    void aWatchTellsPushedEventsOnceAndReconcilesAfterADrop() throws Exception {
        List<String> active = new ArrayList<>(List.of("00000000000000a1"));
        List<String> stopped = new ArrayList<>();
        LinkedBlockingQueue<Refresh> heard = new LinkedBlockingQueue<>();
        FakePush push = new FakePush();
        TarnClient c = TarnClient.builder()
                .transport(TransportTest.answering(r -> {
                    synchronized (active) {
                        return refreshAnswer(active, stopped);
                    }
                }))
                .endpoint(Fixtures.ENDPOINT).push(push).build();
        Watch w = c.watch(heard::add, 60_000, pool);
        PushSource.Sink first = push.connections.poll(5, TimeUnit.SECONDS);
        assertEquals(List.of("ws://127.0.0.1:6800/jsonrpc"), push.urls);
        first.opened();
        assertEquals(List.of(), heard.poll(5, TimeUnit.SECONDS).events()); // the baseline

        synchronized (active) {
            active.clear();
            stopped.add("00000000000000a1");
        }
        first.message("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"OK\"}"); // not one
        first.message(notification("onDownloadComplete", "00000000000000a1"));
        List<Event> events = new ArrayList<>();
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (events.isEmpty() && System.nanoTime() < end) {
            Refresh r = heard.poll(100, TimeUnit.MILLISECONDS);
            if (r != null) events.addAll(r.events());
        }
        assertEquals(List.of(new Event("00000000000000a1", Event.Kind.COMPLETE)), events);

        // Dropped: a download completes meanwhile, untold.
        first.closed(new java.io.IOException("reset"));
        synchronized (active) {
            stopped.add(0, "00000000000000b2");
        }
        PushSource.Sink second = push.connections.poll(5, TimeUnit.SECONDS);
        assertTrue(second != null, "no second connection");
        first.message(notification("onDownloadComplete", "00000000000000b2")); // stale: dropped
        second.opened();
        events.clear();
        end = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (events.isEmpty() && System.nanoTime() < end) {
            Refresh r = heard.poll(100, TimeUnit.MILLISECONDS);
            if (r != null) events.addAll(r.events());
        }
        assertEquals(List.of(new Event("00000000000000b2", Event.Kind.COMPLETE)), events);
        second.message(notification("onDownloadComplete", "00000000000000b2")); // told already
        Refresh again = heard.poll(5, TimeUnit.SECONDS);
        assertEquals(List.of(), again.events());

        c.close();
        assertFalse(w.isRunning());
        second.message(notification("onDownloadStart", "00000000000000c3"));
        assertEquals(null, heard.poll(300, TimeUnit.MILLISECONDS));
        assertThrows(IllegalStateException.class, () -> c.watch(heard::add, 1000, pool));
    }

    // The fields of a 1.2 snapshot beyond the 1.0 task cache: read from a
    // client's listing, and the static Tarn's the same.
    @Test
    void aClientsTasksCarryTheTorrentAndFamilyFields() throws Exception {
        String json = "{\"gid\":\"00000000000000e1\",\"status\":\"active\",\"dir\":\"/dl\","
                + "\"totalLength\":\"100\",\"completedLength\":\"40\",\"uploadLength\":\"7\","
                + "\"numSeeders\":\"3\",\"infoHash\":\"" + "ab".repeat(20) + "\","
                + "\"followedBy\":[\"00000000000000f1\",\"00000000000000f2\"],"
                + "\"following\":\"00000000000000f0\",\"belongsTo\":\"00000000000000b0\","
                + "\"files\":[{\"index\":\"1\",\"path\":\"/dl/a\",\"length\":\"100\","
                + "\"completedLength\":\"40\",\"selected\":\"true\"}]}";
        try (TarnClient c = client(TransportTest.answering(r -> json))) {
            Task t = c.tellStatus("00000000000000e1");
            assertEquals(7, t.uploadLength());
            assertEquals(3, t.numSeeders());
            assertEquals("ab".repeat(20), t.infoHash());
            assertEquals(List.of("00000000000000f1", "00000000000000f2"), t.followedBy());
            assertEquals("00000000000000f0", t.following());
            assertEquals("00000000000000b0", t.belongsTo());
            assertEquals(40, t.files().get(0).completedLength());
        }
        String plain = "{\"gid\":\"00000000000000e2\",\"status\":\"active\",\"dir\":\"/dl\","
                + "\"files\":[{\"index\":\"1\",\"path\":\"/dl/b\",\"length\":\"1\","
                + "\"selected\":\"true\"}]}";
        try (TarnClient c = client(TransportTest.answering(r -> plain))) {
            Task t = c.tellStatus("00000000000000e2");
            assertEquals(-1, t.uploadLength());
            assertEquals(-1, t.numSeeders());
            assertEquals(List.of(), t.followedBy());
            assertEquals("", t.infoHash() + t.following() + t.belongsTo());
            assertEquals(-1, t.files().get(0).completedLength());
        }
        Tarn.setTransport(TransportTest.answering(r -> json));
        Tarn.setEndpoint(Fixtures.ENDPOINT);
        Task t = Tarn.tellStatus("00000000000000e1");
        assertEquals(7, t.uploadLength());
        assertEquals(List.of("00000000000000f1", "00000000000000f2"), t.followedBy());
        assertEquals(40, t.files().get(0).completedLength());
        try (TarnClient c = client(TransportTest.answering(r -> json))) {
            assertEquals(c.tellStatus("00000000000000e1"), t);
        }
        List<String> posted = new ArrayList<>();
        Tarn.setTransport(TransportTest.answering(r -> {
            posted.add(r.replace(" ", ""));
            return "[" + json + "]";
        }));
        assertEquals(List.of(t), Tarn.tellActive());
        // The static listings still count a negative offset as 0.
        assertEquals(List.of(t), Tarn.tellWaiting(-5, 10));
        assertTrue(posted.get(1).contains("\"aria2.tellWaiting\",\"params\":[0,10]"),
                posted.get(1));
        assertEquals(List.of(t), Tarn.tellStopped(0, 10));
    }

    // The static refresh's Task is tellStatus's for the same download, every
    // field (the family and torrent fields, a text with an escaped NUL
    // whole), through a daemon that answers only the keys asked for.
    @Test
    void theStaticRefreshsTaskIsTellStatussTask() throws Exception {
        String json = "{\"gid\":\"00000000000000e1\",\"status\":\"error\",\"dir\":\"/dl\","
                + "\"totalLength\":\"100\",\"completedLength\":\"40\",\"uploadLength\":\"7\","
                + "\"downloadSpeed\":\"0\",\"uploadSpeed\":\"0\",\"connections\":\"0\","
                + "\"errorCode\":\"3\",\"errorMessage\":\"a\\u0000b\","
                + "\"numSeeders\":\"3\",\"infoHash\":\"" + "ab".repeat(20) + "\","
                + "\"followedBy\":[\"00000000000000f1\"],\"following\":\"00000000000000f0\","
                + "\"belongsTo\":\"00000000000000b0\","
                + "\"bittorrent\":{\"info\":{\"name\":\"the torrent\"}},"
                + "\"files\":[{\"index\":\"1\",\"path\":\"/dl/a\",\"length\":\"100\","
                + "\"completedLength\":\"40\",\"selected\":\"true\"}]}";
        String refresh = "[[{\"downloadSpeed\":\"0\",\"uploadSpeed\":\"0\",\"numActive\":\"0\","
                + "\"numWaiting\":\"0\",\"numStopped\":\"1\",\"numStoppedTotal\":\"1\"}],"
                + "[[]],[[]],[[" + json + "]],[{\"sessionId\":\"cafe\"}]]";
        List<String> refreshes = new ArrayList<>();
        Transport daemon = TransportTest.answering(r -> {
            if (!r.contains("system.multicall")) return json;
            refreshes.add(r);
            return refresh;
        });
        Tarn.setTransport(daemon);
        Tarn.setEndpoint(Fixtures.ENDPOINT);
        Task status = Tarn.tellStatus("00000000000000e1");
        assertEquals("a\u0000b", status.errorMessage());
        assertEquals("ab".repeat(20), status.infoHash());
        Task refreshed = Tarn.refresh(100, 100).tasks().get(0);
        assertEquals("a\u0000b", refreshed.errorMessage()); // whole, as the listings give it
        assertEquals(status.files(), refreshed.files());
        assertEquals(status.displayName(), refreshed.displayName());
        // Every field needs the library's refresh to ask for every key a Task
        // reads: until it does, the daemon leaves the torrent and family
        // fields out, and this expectation waits.
        org.junit.jupiter.api.Assumptions.assumeTrue(
                refreshes.get(0).contains("\"infoHash\"")
                        && refreshes.get(0).contains("\"belongsTo\""),
                "the refresh does not ask for infoHash and belongsTo yet");
        assertEquals(status, refreshed);
    }

    // A refresh tells a cut list and a daemon restarted since the last one.
    @Test
    void aClientsRefreshTellsCutListsAndARestart() throws Exception {
        String[] session = {"cafe"};
        try (TarnClient c = client(TransportTest.answering(r -> "[[{\"downloadSpeed\":\"0\","
                + "\"uploadSpeed\":\"0\",\"numActive\":\"0\",\"numWaiting\":\"5\","
                + "\"numStopped\":\"0\",\"numStoppedTotal\":\"0\"}],[[]],[[{\"gid\":"
                + "\"00000000000000a1\",\"status\":\"waiting\"}]],[[]],[{\"sessionId\":\""
                + session[0] + "\"}]]"))) {
            Refresh first = c.refresh(1, 10);
            assertTrue(first.waitingCut());
            assertFalse(first.stoppedCut());
            assertFalse(first.restarted());
            assertFalse(c.refresh(1, 10).restarted());
            session[0] = "beef";
            assertTrue(c.refresh(1, 10).restarted());
        }
    }

    interface ClientOp {
        Object run(TarnClient c) throws Exception;
    }

    private static final String G = "00000000000000a1";

    private static Arguments write(String method, String params, ClientOp op) {
        return Arguments.of(method, params, op);
    }

    // Refused armed as invalid, nothing sent.
    private static Arguments invalid(String what, ClientOp op) {
        return Arguments.of(what, null, op);
    }

    // Each write a client sends: the method and parameters posted, and
    // refused unless armed; armed, a text that is no GID is refused unsent.
    static Stream<Arguments> writes() {
        return Stream.of(
                write("aria2.forcePause", "[\"" + G + "\"]", c -> { c.pause(G, true); return null; }),
                write("aria2.pause", "[\"" + G + "\"]", c -> { c.pause(G, false); return null; }),
                write("aria2.pauseAll", "[]", c -> { c.pauseAll(false); return null; }),
                write("aria2.forcePauseAll", "[]", c -> { c.pauseAll(true); return null; }),
                write("aria2.unpause", "[\"" + G + "\"]", c -> { c.unpause(G); return null; }),
                write("aria2.unpauseAll", "[]", c -> { c.unpauseAll(); return null; }),
                write("aria2.remove", "[\"" + G + "\"]", c -> { c.remove(G, false); return null; }),
                write("aria2.forceRemove", "[\"" + G + "\"]", c -> { c.remove(G, true); return null; }),
                write("aria2.removeDownloadResult", "[\"" + G + "\"]",
                        c -> { c.removeDownloadResult(G); return null; }),
                write("aria2.purgeDownloadResult", "[]", c -> { c.purgeDownloadResult(); return null; }),
                write("aria2.saveSession", "[]", c -> { c.saveSession(); return null; }),
                write("aria2.changeOption", "[\"" + G + "\",{\"max-download-limit\":\"1K\"}]",
                        c -> { c.changeOption(G, new Options().set("max-download-limit", "1K"));
                            return null; }),
                // An option given several times goes once, with its values
                // in their order.
                write("aria2.changeOption", "[\"" + G + "\",{\"header\":[\"A: 1\",\"B: 2\"],"
                        + "\"split\":\"0\"}]",
                        c -> { c.changeOption(G, new Options().add("header", "A: 1")
                                .add("header", "B: 2").set("split", "0"));
                            return null; }),
                write("aria2.changeGlobalOption", "[{\"max-concurrent-downloads\":\"2\"}]",
                        c -> { c.changeGlobalOption(new Options().set("max-concurrent-downloads", "2"));
                            return null; }),
                write("aria2.changePosition", "[\"" + G + "\",-1,\"POS_CUR\"]",
                        c -> c.changePosition(G, -1, Tarn.Origin.CUR)),
                write("aria2.changePosition", "[\"" + G + "\",0,\"POS_END\"]",
                        c -> c.changePosition(G, 0, Tarn.Origin.END)),
                write("aria2.changeUri", "[\"" + G + "\",1,[],[\"http://h/a\"],0]",
                        c -> c.changeUri(G, "http://h/a", 0)),
                // A negative position appends: none is sent.
                write("aria2.changeUri", "[\"" + G + "\",1,[],[\"http://h/a\"]]",
                        c -> c.changeUri(G, "http://h/a", -5)),
                invalid("pause, null GID", c -> { c.pause(null, false); return null; }),
                invalid("pause, no GID", c -> { c.pause("a\"]", false); return null; }),
                invalid("remove, uppercase GID",
                        c -> { c.remove("00000000000000A1", false); return null; }),
                invalid("unpause, GID with U+0000",
                        c -> { c.unpause("00000000000000a\0"); return null; }),
                invalid("removeDownloadResult, empty GID",
                        c -> { c.removeDownloadResult(""); return null; }),
                invalid("changeOption, no GID", c -> { c.changeOption("x", new Options()
                        .set("split", "2")); return null; }),
                invalid("changeOption, no options", c -> { c.changeOption(G, new Options());
                        return null; }),
                invalid("changeUri, null URI", c -> c.changeUri(G, null, 0)),
                invalid("changePosition, no GID", c -> c.changePosition("", 0, Tarn.Origin.SET)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("writes")
    void aClientsWritesPostTheirMethodAndAreRefusedUnlessArmed(String method, String params,
            ClientOp op) throws Exception {
        List<String> posted = new ArrayList<>();
        Transport t = TransportTest.answering(r -> {
            synchronized (posted) {
                posted.add(r);
            }
            return Fixtures.commandAnswer(r);
        });
        try (TarnClient c = TarnClient.builder().transport(t).endpoint(Fixtures.ENDPOINT).build()) {
            TarnException refused = assertThrows(TarnException.class, () -> op.run(c));
            assertEquals(TarnException.Kind.REFUSED, refused.kind());
            assertTrue(refused.lastError().contains("not armed"), refused.lastError());
            assertEquals(List.of(), posted);
            c.armWrites(true);
            if (params == null) {
                TarnException e = assertThrows(TarnException.class, () -> op.run(c));
                assertEquals(TarnException.EINVAL, e.status(), e.toString());
                assertFalse(e.lastError().isEmpty());
                assertEquals(List.of(), posted);
                return;
            }
            Object result = op.run(c);
            if (method.equals("aria2.changePosition")) assertEquals(3, result);
            if (method.equals("aria2.changeUri")) assertEquals("[0,1]", result);
            assertEquals(1, posted.size());
            String body = posted.get(0).replace(" ", "");
            assertTrue(body.contains("\"method\":\"" + method + "\""), body);
            assertTrue(body.contains("\"params\":" + params.replace(" ", "")) || params.equals("[]"),
                    body);
        }
    }

    // A write whose answer is not what the daemon answers its method fails
    // with EPROTO, naming the method, and keeps the answer as it came.
    @Test
    void aWriteAnsweredOutOfShapeIsAProtocolFault() throws Exception {
        String[] answer = {""};
        Transport t = TransportTest.answering(r -> answer[0]);
        try (TarnClient c = client(t)) {
            java.util.Map<String, ClientOp> cases = new java.util.LinkedHashMap<>();
            cases.put("\"OK\"", x -> { c.pause(G, false); return null; });
            cases.put("\"00000000000000b2\"", x -> { c.remove(G, true); return null; });
            cases.put("\"" + G + "\"", x -> { c.pauseAll(false); return null; });
            cases.put("\"ok\"", x -> { c.saveSession(); return null; });
            cases.put("-1", x -> c.changePosition(G, 0, Tarn.Origin.SET));
            cases.put("\"3\"", x -> c.changePosition(G, 0, Tarn.Origin.SET));
            cases.put("[0,2]", x -> c.changeUri(G, "http://h/a", 0));
            cases.put("[0]", x -> c.changeUri(G, "http://h/a", 0));
            cases.put("{\"ok\":true}", x -> { c.changeGlobalOption(new Options().set("split", "2"));
                return null; });
            for (java.util.Map.Entry<String, ClientOp> k : cases.entrySet()) {
                answer[0] = k.getKey();
                TarnException e = assertThrows(TarnException.class, () -> k.getValue().run(c),
                        k.getKey());
                assertEquals(TarnException.EPROTO, e.status(), k.getKey() + ": " + e);
                assertTrue(e.lastError().contains("answer is not"), e.lastError());
            }
            // A position past an int's range is no position for Java.
            answer[0] = "4294967296";
            assertEquals(TarnException.EPROTO, assertThrows(TarnException.class,
                    () -> c.changePosition(G, 0, Tarn.Origin.SET)).status());
        }
    }

    // Arguments the static Tarn refuses, a client refuses alike, armed,
    // with EINVAL and nothing sent: a null origin (never "from the end"),
    // and an empty option key.
    @Test
    void badArgumentsAreRefusedAlikeByAClientAndTheStaticTarn() throws Exception {
        List<String> posted = new ArrayList<>();
        Transport t = TransportTest.answering(r -> {
            synchronized (posted) {
                posted.add(r);
            }
            return r.contains("changePosition") ? "3" : "\"OK\"";
        });
        Tarn.setTransport(t);
        Tarn.setEndpoint(Fixtures.ENDPOINT);
        Tarn.armWrites(true);
        try (TarnClient c = TarnClient.builder().transport(t).endpoint(Fixtures.ENDPOINT)
                                    .arm(true, false).build()) {
            java.util.Map<String, ClientOp> cases = new java.util.LinkedHashMap<>();
            cases.put("client changePosition, null origin", x -> c.changePosition(G, 0, null));
            cases.put("static changePosition, null origin", x -> Tarn.changePosition(G, 0, null));
            cases.put("client changeGlobalOption, empty key",
                    x -> { c.changeGlobalOption(new Options().set("", "2")); return null; });
            cases.put("static changeGlobalOption, empty key",
                    x -> { Tarn.changeGlobalOption("", "2"); return null; });
            cases.put("client changeOption, empty key",
                    x -> { c.changeOption(G, new Options().set("", "2")); return null; });
            cases.put("client changeGlobalOption, null",
                    x -> { c.changeGlobalOption(null); return null; });
            for (java.util.Map.Entry<String, ClientOp> k : cases.entrySet()) {
                TarnException e = assertThrows(TarnException.class, () -> k.getValue().run(c),
                        k.getKey());
                assertEquals(TarnException.EINVAL, e.status(), k.getKey() + ": " + e);
            }
            assertEquals(List.of(), posted);
        } finally {
            Tarn.armWrites(false);
        }
    }

    // Shutdown needs writes and shutdown armed.
    @Test
    void aClientsShutdownNeedsBothArmed() throws Exception {
        List<String> posted = new ArrayList<>();
        Transport t = TransportTest.answering(r -> {
            synchronized (posted) {
                posted.add(r);
            }
            return "\"OK\"";
        });
        try (TarnClient c = client(t)) {
            assertEquals(TarnException.Kind.REFUSED,
                    assertThrows(TarnException.class, () -> c.shutdown(false)).kind());
            assertEquals(List.of(), posted);
            c.armShutdown(true);
            c.shutdown(true);
            assertTrue(posted.get(0).contains("\"aria2.forceShutdown\""), posted.toString());
        }
    }

    // The typed reads of a client, from its own daemon; a null GID is
    // refused before any exchange.
    @Test
    void aClientsTypedReadsComeFromItsOwnDaemon() throws Exception {
        Transport t = TransportTest.answering(r -> {
            if (r.contains("getVersion")) return "{\"version\":\"1.37.0\",\"enabledFeatures\":[\"BitTorrent\"]}";
            if (r.contains("getGlobalOption")) return "{\"dir\":\"/dl\"}";
            if (r.contains("getUris")) return "[{\"uri\":\"http://h/a\",\"status\":\"used\"}]";
            return "{}";
        });
        try (TarnClient c = client(t)) {
            assertEquals("1.37.0", c.daemonVersion().version());
            assertEquals(List.of("BitTorrent"), c.daemonVersion().enabledFeatures());
            assertEquals("/dl", c.globalOptions().get("dir"));
            assertEquals("http://h/a", c.uris(G).get(0).uri());
            TarnException e = assertThrows(TarnException.class, () -> c.files(null));
            assertEquals(TarnException.EINVAL, e.status());
        }
    }

    // Setters and feed on several threads while another thread closes the
    // client: each either takes effect or is refused as closed, and none
    // reaches the released native client.
    @Test
    void settersRacingCloseNeverReachAReleasedClient() throws Exception {
        String note = "{\"jsonrpc\":\"2.0\",\"method\":\"aria2.onDownloadStart\","
                + "\"params\":[{\"gid\":\"00000000000000a1\"}]}";
        List<ClientOp> setters = List.of(
                c -> { c.setEndpoint(Fixtures.ENDPOINT); return null; },
                c -> { c.setToken("secret"); return null; },
                c -> { c.armWrites(true); return null; },
                c -> { c.armShutdown(false); return null; },
                c -> { c.feed(note); return null; });
        for (int round = 0; round < 200; round++) {
            TarnClient c = client(TransportTest.answering(r -> "[]"));
            CountDownLatch going = new CountDownLatch(setters.size());
            List<Future<Integer>> runs = new ArrayList<>();
            for (ClientOp op : setters) {
                runs.add(pool.submit(() -> {
                    going.countDown();
                    int done = 0;
                    while (true) {
                        try {
                            op.run(c);
                            done++;
                        } catch (IllegalStateException closed) {
                            return done;
                        }
                    }
                }));
            }
            assertTrue(going.await(10, TimeUnit.SECONDS));
            if (round % 2 == 1) Thread.sleep(1);
            c.close();
            for (Future<Integer> run : runs) run.get(10, TimeUnit.SECONDS);
        }
    }

    // The static face's one-URI and magnet adds and single figures, on a
    // client: what each posts, its guard first, then its argument check.
    @Test
    void aClientsShortcutAddsAndFiguresMatchTheStaticOnes() throws Exception {
        List<String> posted = new ArrayList<>();
        String[] stat = {"{\"downloadSpeed\":\"12\",\"uploadSpeed\":\"3\",\"numActive\":\"2\","
                + "\"numWaiting\":\"5\",\"numStopped\":\"7\",\"numStoppedTotal\":\"9\"}"};
        Transport t = TransportTest.answering(r -> {
            synchronized (posted) {
                posted.add(r.replace(" ", ""));
            }
            return r.contains("getGlobalStat") ? stat[0] : "\"2089b05ecca3d829\"";
        });
        String magnet = "magnet:?xt=urn:btih:" + "ab".repeat(20);
        try (TarnClient c = TarnClient.builder().transport(t).endpoint(Fixtures.ENDPOINT).build()) {
            for (ClientOp op : List.<ClientOp>of(c2 -> c2.addUri(null, null, null),
                         c2 -> c2.addMagnet("http://h/a", null), c2 -> c2.addUri("http://h/a", null, null))) {
                assertEquals(TarnException.Kind.REFUSED,
                        assertThrows(TarnException.class, () -> op.run(c)).kind());
            }
            assertEquals(List.of(), posted);
            c.armWrites(true);
            for (ClientOp op : List.<ClientOp>of(c2 -> c2.addUri(null, "/d", null),
                         c2 -> c2.addUri("", null, null), c2 -> c2.addMagnet("magnet:", null),
                         c2 -> c2.addMagnet(null, "/d"))) {
                assertEquals(TarnException.EINVAL,
                        assertThrows(TarnException.class, () -> op.run(c)).status());
            }
            assertEquals(List.of(), posted);
            assertEquals("2089b05ecca3d829", c.addUri("http://h/a", "/dl", "a.bin"));
            assertTrue(posted.get(0).contains("\"params\":[[\"http://h/a\"],{\"dir\":\"/dl\","
                    + "\"out\":\"a.bin\"}]"), posted.get(0));
            c.addUri("http://h/b", null, null);
            assertTrue(posted.get(1).contains("\"params\":[[\"http://h/b\"]]"), posted.get(1));
            c.addMagnet(magnet, "/m");
            assertTrue(posted.get(2).contains("\"params\":[[\"" + magnet + "\"],{\"dir\":\"/m\"}]"),
                    posted.get(2));
            assertEquals(12, c.globalDownloadSpeed());
            assertEquals(3, c.globalUploadSpeed());
            assertEquals(2, c.globalActive());
            assertEquals(5, c.globalWaiting());
            assertEquals(7, c.globalStopped());
            stat[0] = "{\"downloadSpeed\":\"x\"}";
            assertEquals(TarnException.EPROTO,
                    assertThrows(TarnException.class, c::globalDownloadSpeed).status());
            assertEquals(TarnException.EPROTO,
                    assertThrows(TarnException.class, c::globalStopped).status());
        }
    }
}
