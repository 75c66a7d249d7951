package org.tarn;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Every operation through the library's fake transport. */
class FakeTest {
    private static final String T = "\"token:" + Fixtures.TOKEN + "\"";
    private static final String G = "2089b05ecca3d829";
    // The keys a refresh asks of each list: the static refresh is the
    // default client's, which reads every member a snapshot keeps.
    private static final String KEYS = "[\"gid\",\"status\",\"totalLength\",\"completedLength\","
            + "\"downloadSpeed\",\"uploadSpeed\",\"connections\",\"errorCode\",\"errorMessage\","
            + "\"dir\",\"files\",\"bittorrent\",\"uploadLength\",\"infoHash\",\"numSeeders\","
            + "\"followedBy\",\"following\",\"belongsTo\"]";

    /** One operation of the binding, as the application calls it. */
    interface Op {
        void run() throws TarnException;
    }

    @BeforeEach
    void reset() throws TarnException {
        routes();
    }

    // Installs a fresh fake with answers shaped for the operations that read
    // their result, and a catch-all; first holds (method, status, answer)
    // triples that replace the default answer of their method.
    private static void routes(String... first) throws TarnException {
        Fixtures.freshFake();
        String stat = "{\"downloadSpeed\":\"11\",\"uploadSpeed\":\"22\",\"numActive\":\"3\","
                + "\"numWaiting\":\"4\",\"numStopped\":\"5\",\"numStoppedTotal\":\"5\"}";
        String[][] defaults = {
            {"aria2.tellActive", Fixtures.ok("[]")},
            {"aria2.tellWaiting", Fixtures.ok("[]")},
            {"aria2.tellStopped", Fixtures.ok("[]")},
            {"aria2.tellStatus", Fixtures.ok(Fixtures.taskJson(G, "active", "/d", 1))},
            {"aria2.getGlobalStat", Fixtures.ok(stat)},
            {"aria2.changePosition", Fixtures.ok("3")},
            {"aria2.addUri", Fixtures.ok("\"" + G + "\"")},
            {"aria2.addTorrent", Fixtures.ok("\"" + G + "\"")},
            {"aria2.addMetalink", Fixtures.ok("[\"" + G + "\",\"00000000000000aa\"]")},
            // Figures that count the empty lists: a task a refresh of
            // another test left in the process-wide baseline is then gone,
            // not hidden behind a cut list and asked about.
            {"system.multicall", Fixtures.ok("[[{\"numActive\":\"0\",\"numWaiting\":\"0\","
                    + "\"numStopped\":\"0\"}],[[]],[[]],[[]],[{\"sessionId\":\"cafe\"}]]")},
        };
        for (int i = 0; i + 2 < first.length; i += 3) {
            Tarn.fakeRoute(first[i], null, Integer.parseInt(first[i + 1]), first[i + 2]);
        }
        // Registering a method again would update its route: add only the
        // defaults not given.
        for (String[] d : defaults) {
            if (!java.util.Arrays.asList(first).contains(d[0])) {
                Tarn.fakeRoute(d[0], null, 200, d[1]);
            }
        }
        Tarn.fakeRoute("*", null, 200, Fixtures.ok("\"OK\""));
    }

    // A system.multicall answer of a refresh: the figures, then the three
    // listings.
    static String multicall(String active, String waiting, String stopped) {
        return Fixtures.ok("[[{\"downloadSpeed\":\"1234\",\"uploadSpeed\":\"56\","
                + "\"numActive\":\"1\",\"numWaiting\":\"2\",\"numStopped\":\"1\"}],[" + active
                + "],[" + waiting + "],[" + stopped + "],[{\"sessionId\":\"cafe\"}]]");
    }

    static Stream<Arguments> operations() {
        String options = "{\"max-download-limit\":\"0\"}";
        return Stream.of(
                op("getVersion", false, () -> Tarn.getVersion(), "aria2.getVersion", T),
                op("getSessionInfo", false, () -> Tarn.getSessionInfo(), "aria2.getSessionInfo", T),
                op("getGlobalStat", false, () -> Tarn.getGlobalStat(), "aria2.getGlobalStat", T),
                op("globalDownloadSpeed", false, () -> Tarn.globalDownloadSpeed(),
                        "aria2.getGlobalStat", T),
                op("getGlobalOption", false, () -> Tarn.getGlobalOption(),
                        "aria2.getGlobalOption", T),
                op("tellActive", false, () -> Tarn.tellActive(), "aria2.tellActive", T),
                op("tellWaiting", false, () -> Tarn.tellWaiting(-5, -1), "aria2.tellWaiting",
                        T + ",0,100000"),
                op("tellStopped", false, () -> Tarn.tellStopped(3, 7), "aria2.tellStopped",
                        T + ",3,7"),
                op("tellStatus", false, () -> Tarn.tellStatus(G), "aria2.tellStatus",
                        T + ",\"" + G + "\""),
                op("getUris", false, () -> Tarn.getUris(G), "aria2.getUris", T + ",\"" + G + "\""),
                op("getFiles", false, () -> Tarn.getFiles(G), "aria2.getFiles",
                        T + ",\"" + G + "\""),
                op("getOption", false, () -> Tarn.getOption(G), "aria2.getOption",
                        T + ",\"" + G + "\""),
                op("getPeers", false, () -> Tarn.getPeers(G), "aria2.getPeers",
                        T + ",\"" + G + "\""),
                op("getServers", false, () -> Tarn.getServers(G), "aria2.getServers",
                        T + ",\"" + G + "\""),
                op("pause", true, () -> Tarn.pause(G, false), "aria2.pause", T + ",\"" + G + "\""),
                op("forcePause", true, () -> Tarn.pause(G, true), "aria2.forcePause",
                        T + ",\"" + G + "\""),
                op("pauseAll", true, () -> Tarn.pauseAll(false), "aria2.pauseAll", T),
                op("forcePauseAll", true, () -> Tarn.pauseAll(true), "aria2.forcePauseAll", T),
                op("unpause", true, () -> Tarn.unpause(G), "aria2.unpause", T + ",\"" + G + "\""),
                op("unpauseAll", true, () -> Tarn.unpauseAll(), "aria2.unpauseAll", T),
                op("remove", true, () -> Tarn.remove(G, false), "aria2.remove",
                        T + ",\"" + G + "\""),
                op("forceRemove", true, () -> Tarn.remove(G, true), "aria2.forceRemove",
                        T + ",\"" + G + "\""),
                op("removeDownloadResult", true, () -> Tarn.removeDownloadResult(G),
                        "aria2.removeDownloadResult", T + ",\"" + G + "\""),
                op("purgeDownloadResult", true, () -> Tarn.purgeDownloadResult(),
                        "aria2.purgeDownloadResult", T),
                op("saveSession", true, () -> Tarn.saveSession(), "aria2.saveSession", T),
                op("changeOption", true, () -> Tarn.changeOption(G, "max-download-limit", "0"),
                        "aria2.changeOption", T + ",\"" + G + "\"," + options),
                op("changeGlobalOption", true,
                        () -> Tarn.changeGlobalOption("max-download-limit", "0"),
                        "aria2.changeGlobalOption", T + "," + options),
                op("changePosition", true, () -> Tarn.changePosition(G, -2, Tarn.Origin.CUR),
                        "aria2.changePosition", T + ",\"" + G + "\",-2,\"POS_CUR\""),
                op("changeUri", true, () -> Tarn.changeUri(G, "http://m/x", 0),
                        "aria2.changeUri", T + ",\"" + G + "\",1,[],[\"http://m/x\"],0"),
                op("addUri", true, () -> Tarn.addUri("http://h/f", "/dl", "f.bin"),
                        "aria2.addUri", T + ",[\"http://h/f\"],{\"dir\":\"/dl\",\"out\":\"f.bin\"}"),
                op("addTorrent", true,
                        () -> Tarn.addTorrent("d4:infoe".getBytes(StandardCharsets.US_ASCII), "/dl"),
                        "aria2.addTorrent", T + ",\"ZDQ6aW5mb2U=\",[],{\"dir\":\"/dl\"}"),
                op("addMagnet", true, () -> Tarn.addMagnet("magnet:?xt=urn:btih:abc", null),
                        "aria2.addUri", T + ",[\"magnet:?xt=urn:btih:abc\"]"),
                op("callRead", false, () -> Tarn.call("aria2.getUris", "[\"" + G + "\"]"),
                        "aria2.getUris", T + ",\"" + G + "\""),
                op("callWrite", true, () -> Tarn.call("aria2.pause", "[\"" + G + "\"]"),
                        "aria2.pause", T + ",\"" + G + "\""),
                op("addUris", true,
                        () -> Tarn.addUris(List.of("http://a/f", "ftp://b/f"),
                                new Options().set("dir", "/dl").add("header", "A: 1")
                                        .add("header", "B: \"2\""),
                                0),
                        "aria2.addUri",
                        T + ",[\"http://a/f\",\"ftp://b/f\"],"
                                + "{\"dir\":\"/dl\",\"header\":[\"A: 1\",\"B: \\\"2\\\"\"]},0"),
                op("addTorrentOptions", true,
                        () -> Tarn.addTorrent("d4:infoe".getBytes(StandardCharsets.US_ASCII),
                                new Options().set("split", "4"), -1),
                        "aria2.addTorrent", T + ",\"ZDQ6aW5mb2U=\",[],{\"split\":\"4\"}"),
                op("addMetalink", true,
                        () -> Tarn.addMetalink("<metalink/>".getBytes(StandardCharsets.US_ASCII),
                                null, 2),
                        "aria2.addMetalink", T + ",\"PG1ldGFsaW5rLz4=\",{},2"),
                op("refresh", false, () -> Tarn.refresh(3, 4), "system.multicall",
                        "[{\"methodName\":\"aria2.getGlobalStat\",\"params\":[" + T + "]},"
                                + "{\"methodName\":\"aria2.tellActive\",\"params\":[" + T + ","
                                + KEYS + "]},{\"methodName\":\"aria2.tellWaiting\",\"params\":["
                                + T + ",0,3," + KEYS + "]},{\"methodName\":\"aria2.tellStopped\","
                                + "\"params\":[" + T + ",-1,4," + KEYS + "]},"
                                + "{\"methodName\":\"aria2.getSessionInfo\",\"params\":["
                                + T + "]}]"));
    }

    private static Arguments op(String name, boolean write, Op op, String method, String params) {
        return Arguments.of(name, write, op, method, params);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("operations")
    void eachOperationSendsItsMethodAndParameters(String name, boolean write, Op op,
            String method, String params) throws TarnException {
        Tarn.armWrites(true);
        op.run();
        assertEquals(1, Tarn.fakeCalls());
        // The fake counts every method outside its list of aria2 reads as a
        // write, system.multicall included.
        if (!method.startsWith("system.")) assertEquals(write ? 1 : 0, Tarn.fakeWriteCalls());
        assertEquals(method, Tarn.fakeLastMethod());
        assertEquals("application/json; charset=utf-8", Tarn.fakeLastContentType());
        String body = Tarn.fakeLastBody();
        assertTrue(body.endsWith(",\"method\":\"" + method + "\",\"params\":[" + params + "]}"),
                body);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("operations")
    void writesAreRefusedUntilArmed(String name, boolean write, Op op, String method,
            String params) throws TarnException {
        if (!write) return;
        TarnException e = assertThrows(TarnException.class, op::run);
        assertEquals(TarnException.EREFUSED, e.status());
        assertEquals("TARN_EREFUSED", e.statusName());
        assertTrue(e.lastError().contains("refused"), e.lastError());
        assertEquals(0, Tarn.fakeCalls());
    }

    // Event.Kind keeps Java's names; each is the library's word for its
    // number, and each number maps back to its kind.
    @Test
    void eachEventKindIsTheLibrarysKindOfItsName() {
        for (Event.Kind k : Event.Kind.values()) {
            assertEquals(k.name().toLowerCase(Locale.ROOT).replace('_', '-'), k.word(), k.name());
            if (k != Event.Kind.UNKNOWN) assertEquals(k, Event.kindOf(k.number), k.name());
        }
        assertEquals(Event.Kind.UNKNOWN, Event.kindOf(0));
        assertEquals(Event.Kind.UNKNOWN, Event.kindOf(9));
        assertEquals(Event.Kind.UNKNOWN, Event.kindOf(Long.MIN_VALUE));
    }

    @Test
    void aRefreshIsTasksFiguresAndEventsInOneRequest() throws TarnException {
        String a = "{\"gid\":\"a1\",\"status\":\"active\",\"totalLength\":\"1000\","
                + "\"completedLength\":\"250\",\"downloadSpeed\":\"100\",\"dir\":\"/dl\","
                + "\"files\":[{\"path\":\"/dl/one.iso\",\"length\":\"1000\",\"selected\":\"true\"}]}";
        routes("system.multicall", "200", multicall("[" + a + "]",
                "[{\"gid\":\"w1\",\"status\":\"waiting\"},{\"gid\":\"p1\",\"status\":\"active\"}]",
                "[{\"gid\":\"s1\",\"status\":\"complete\",\"errorCode\":\"0\"}]"));
        Refresh first = Tarn.refresh(10, 10);
        assertEquals(1, Tarn.fakeCalls());
        assertEquals(List.of("a1", "w1", "p1", "s1"),
                first.tasks().stream().map(Task::gid).collect(java.util.stream.Collectors.toList()));
        assertTrue(first.events().isEmpty(), "the first refresh is the baseline");
        assertEquals(1234, first.downloadSpeed());
        assertEquals(56, first.uploadSpeed());
        assertEquals(1, first.numActive());
        assertEquals(2, first.numWaiting());
        assertEquals(1, first.numStopped());
        Task t = first.tasks().get(0);
        assertEquals(8, t.etaSeconds());
        assertEquals("one.iso", t.displayName());
        assertEquals(-1, first.tasks().get(1).etaSeconds());
        assertEquals(0, first.tasks().get(3).errorCode());
        assertTrue(first.tasks().get(3).hasErrorCode());

        // a1 completes, w1 starts, p1 pauses, s1 is gone (the stopped list
        // was not cut), and n1 is new and active.
        Tarn.fakeRoute("system.multicall", null, 200, multicall(
                "[{\"gid\":\"w1\",\"status\":\"active\"},{\"gid\":\"n1\",\"status\":\"active\"}]",
                "[{\"gid\":\"p1\",\"status\":\"paused\"}]",
                "[{\"gid\":\"a1\",\"status\":\"complete\"}]"));
        Refresh second = Tarn.refresh(10, 10);
        assertEquals(List.of(new Event("w1", Event.Kind.START), new Event("n1", Event.Kind.START),
                             new Event("p1", Event.Kind.PAUSE), new Event("a1", Event.Kind.COMPLETE),
                             new Event("s1", Event.Kind.GONE)),
                second.events());

        // A failed refresh throws and keeps the baseline: the next events
        // are against the second refresh still.
        Tarn.fakeRoute("system.multicall", null, 400, Fixtures.rpcError(1, "Unauthorized"));
        TarnException e = assertThrows(TarnException.class, () -> Tarn.refresh(10, 10));
        assertEquals(TarnException.EAUTH, e.status());
        Tarn.fakeRoute("system.multicall", null, 200, multicall(
                "[{\"gid\":\"n1\",\"status\":\"active\"}]",
                "[{\"gid\":\"p1\",\"status\":\"paused\"}]",
                "[{\"gid\":\"a1\",\"status\":\"complete\"},{\"gid\":\"w1\",\"status\":\"error\"}]"));
        assertEquals(List.of(new Event("w1", Event.Kind.ERROR)), Tarn.refresh(10, 10).events());
        assertThrows(TarnException.class, () -> Tarn.refresh(-1, 0));
    }

    @Test
    void theGuardedCallAndTheAddsWithOptions() throws TarnException {
        assertEquals("\"OK\"", Tarn.call("system.listMethods", null));
        assertTrue(Tarn.fakeLastBody().endsWith("\"method\":\"system.listMethods\"}"),
                Tarn.fakeLastBody());
        TarnException e = assertThrows(TarnException.class,
                () -> Tarn.call("aria2.shutdown", null));
        assertEquals(TarnException.EREFUSED, e.status());
        e = assertThrows(TarnException.class, () -> Tarn.call("aria2.getUris", "{not json"));
        assertEquals(TarnException.EINVAL, e.status());
        assertFalse(e.lastError().isEmpty(), "the library says what was wrong");
        e = assertThrows(TarnException.class, () -> Tarn.call("other.method", null));
        assertEquals(TarnException.EINVAL, e.status());

        Tarn.armWrites(true);
        assertEquals(List.of(G, "00000000000000aa"),
                Tarn.addMetalink("<metalink/>".getBytes(StandardCharsets.US_ASCII), null, -1));
        e = assertThrows(TarnException.class,
                () -> Tarn.addUris(List.of("http://a/f"), null, -2));
        assertEquals(TarnException.EINVAL, e.status());
        e = assertThrows(TarnException.class, () -> Tarn.addUris(List.of(), null, -1));
        assertEquals(TarnException.EINVAL, e.status());
        Tarn.addUris(List.of("http://a/ü€𝄞"), new Options().set("out", "ü€𝄞.bin"), -1);
        assertTrue(Tarn.fakeLastBody().contains("[\"http://a/ü€𝄞\"],{\"out\":\"ü€𝄞.bin\"}]"),
                Tarn.fakeLastBody());
    }

    @Test
    void shutdownNeedsItsOwnArming() throws TarnException {
        Tarn.armWrites(true);
        assertThrows(TarnException.class, () -> Tarn.shutdown(false));
        assertEquals(0, Tarn.fakeCalls());
        Tarn.armShutdown(true);
        assertTrue(Tarn.shutdownArmed());
        Tarn.shutdown(true);
        assertEquals("aria2.forceShutdown", Tarn.fakeLastMethod());
        Tarn.armWrites(false);
        assertFalse(Tarn.shutdownArmed());
        assertFalse(Tarn.writesArmed());
    }

    @Test
    void resultsComeBackAsTheirValues() throws TarnException {
        Tarn.armWrites(true);
        assertEquals(G, Tarn.addUri("http://h/f", null, null));
        assertEquals(3, Tarn.changePosition(G, 0, Tarn.Origin.SET));
        assertEquals(11, Tarn.globalDownloadSpeed());
        assertEquals(22, Tarn.globalUploadSpeed());
        assertEquals(3, Tarn.globalActive());
        assertEquals(4, Tarn.globalWaiting());
        assertEquals(5, Tarn.globalStopped());
        assertEquals("\"OK\"", Tarn.getVersion());
        assertEquals("\"OK\"", Tarn.resultJson());
        Tarn.fakeRoute("aria2.getGlobalStat", null, 200,
                Fixtures.ok("{\"downloadSpeed\":\"18446744073709551615\"}"));
        assertEquals("18446744073709551615", Long.toUnsignedString(Tarn.globalDownloadSpeed()));
    }

    /** A failure the fake produces, and the exception it must become. */
    static Stream<Arguments> failures() {
        return Stream.of(
                Arguments.of("rpc", 400, Fixtures.rpcError(1, "We are not ready"), TarnException.ERPC,
                        1, "We are not ready"),
                Arguments.of("notFound", 400, Fixtures.rpcError(1, "GID " + G + " is not found"),
                        TarnException.ENOTFOUND, 1, "GID " + G + " is not found"),
                Arguments.of("auth", 400, Fixtures.rpcError(1, "Unauthorized"),
                        TarnException.EAUTH, 1, "Unauthorized"),
                Arguments.of("http", 503, "busy", TarnException.EHTTP, 0, ""),
                Arguments.of("proto", 200, "{\"jsonrpc\":\"2.0\",\"id\":1", TarnException.EPROTO,
                        0, ""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void failuresCarryTheirDiagnostics(String name, int http, String answer, int status,
            int rpcCode, String rpcMessage) throws TarnException {
        routes("aria2.getUris", String.valueOf(http), answer);
        TarnException e = assertThrows(TarnException.class, () -> Tarn.getUris(G));
        assertEquals(status, e.status());
        assertEquals(TarnException.statusName(status), e.statusName());
        assertEquals(Tarn.strerror(status), e.statusText());
        assertEquals(rpcCode, e.rpcCode());
        assertEquals(rpcMessage, e.rpcMessage());
        assertEquals(Tarn.lastError(), e.lastError());
        assertFalse(e.lastError().isEmpty());
        assertEquals(e.lastError(), e.getMessage());
        if (status == TarnException.EHTTP) assertEquals(http, e.httpStatus());
    }

    @Test
    void transportFailureOfTheFake() throws TarnException {
        Fixtures.freshFake();
        Tarn.fakeRouteFailure("aria2.getVersion", null, "connection refused");
        TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.ETRANSPORT, e.status());
        assertEquals("TARN_ETRANSPORT", e.statusName());
        assertTrue(e.lastError().contains("connection refused"), e.lastError());
        assertEquals(0, e.httpStatus());
    }

    @Test
    void theTokenIsMaskedInWhatTheExceptionCarries() throws TarnException {
        routes("aria2.getUris", "400", Fixtures.rpcError(1, "bad token " + Fixtures.TOKEN));
        TarnException e = assertThrows(TarnException.class, () -> Tarn.getUris(G));
        assertFalse(e.rpcMessage().contains(Fixtures.TOKEN), e.rpcMessage());
        assertFalse(e.toString().contains(Fixtures.TOKEN), e.toString());
    }

    @Test
    void argumentFailuresDoNotCarryAnEarlierCallsDiagnostics() throws TarnException {
        routes("aria2.getUris", "400", Fixtures.rpcError(1, "earlier failure"));
        assertThrows(TarnException.class, () -> Tarn.getUris(G));
        for (Op op : new Op[] {() -> Tarn.getUris(""), () -> Tarn.tellStatus(null),
                     () -> Tarn.getFiles(null)}) {
            TarnException e = assertThrows(TarnException.class, op::run);
            assertEquals(TarnException.EINVAL, e.status());
            assertEquals("gid is null or empty", e.lastError());
            assertEquals(0, e.rpcCode());
            assertEquals("", e.rpcMessage());
        }
        Tarn.armWrites(true);
        TarnException e = assertThrows(TarnException.class, () -> Tarn.addMagnet("http://x", null));
        assertEquals(TarnException.EINVAL, e.status());
        e = assertThrows(TarnException.class, () -> Tarn.addTorrent(new byte[0], null));
        assertEquals("the torrent is empty", e.lastError());
        e = assertThrows(TarnException.class, () -> Tarn.changeOption(G, "", "v"));
        assertEquals("key is null or empty", e.lastError());
        assertEquals(1, Tarn.fakeCalls(), "nothing sent for bad arguments");
    }

    @Test
    void configurationIsCheckedAndKept() throws TarnException {
        TarnException e =
                assertThrows(TarnException.class, () -> Tarn.setEndpoint("ftp://host/x"));
        assertEquals(TarnException.EINVAL, e.status());
        assertTrue(e.lastError().startsWith("endpoint rejected"), e.lastError());
        assertEquals(Fixtures.ENDPOINT, Tarn.endpoint());
        assertThrows(TarnException.class, () -> Tarn.setToken("x".repeat(512)));
        Tarn.setToken("y".repeat(511));
        assertThrows(IllegalArgumentException.class, () -> Tarn.setEndpoint("http://h/\0x"));
        assertThrows(IllegalArgumentException.class, () -> Tarn.addUri("http://h/\0", null, null));
        Tarn.setIdSeed(41);
        Tarn.getVersion();
        assertTrue(Tarn.fakeLastBody().contains("\"id\":42,"), Tarn.fakeLastBody());
    }

    @Test
    void noTransportIsItsOwnFailure() {
        Tarn.setTransport(null);
        TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.ENOIO, e.status());
    }

    @Test
    void readMethodsGiveTypedValuesBuiltFromTheirResults() throws TarnException {
        Fixtures.freshFake();
        Tarn.fakeRoute("aria2.getVersion", null, 200, Fixtures.ok(
                "{\"version\":\"1.36.0\",\"enabledFeatures\":[\"BitTorrent\",\"Metalink\"]}"));
        Tarn.fakeRoute("aria2.getSessionInfo", null, 200, Fixtures.ok("{\"sessionId\":\"s1\"}"));
        Tarn.fakeRoute("aria2.getGlobalStat", null, 200, Fixtures.ok("{\"downloadSpeed\":\"10\","
                + "\"uploadSpeed\":\" 2\",\"numActive\":\"+1\",\"numWaiting\":\"x\","
                + "\"numStopped\":\"18446744073709551615\"}"));
        Tarn.fakeRoute("aria2.getGlobalOption", null, 200,
                Fixtures.ok("{\"dir\":\"/dl/é\",\"max-concurrent-downloads\":\"5\"}"));
        Tarn.fakeRoute("aria2.getOption", null, 200, Fixtures.ok("{\"out\":\"a.iso\"}"));
        String uris = "[{\"uri\":\"http://h/a\",\"status\":\"used\"},"
                + "{\"uri\":\"http://m/a\",\"status\":\"waiting\"}]";
        Tarn.fakeRoute("aria2.getUris", null, 200, Fixtures.ok(uris));
        Tarn.fakeRoute("aria2.getFiles", null, 200, Fixtures.ok("[{\"index\":\"1\",\"path\":"
                + "\"/dl/a.iso\",\"length\":\"4294967296\",\"completedLength\":\"7\","
                + "\"selected\":\"true\",\"uris\":" + uris + "},{\"index\":\"2\","
                + "\"path\":\"\",\"length\":\"0\",\"completedLength\":\"0\","
                + "\"selected\":\"false\",\"uris\":[]}]"));
        Tarn.fakeRoute("aria2.getPeers", null, 200, Fixtures.ok("[{\"peerId\":\"%2DAR\","
                + "\"ip\":\"10.0.0.2\",\"port\":\"6881\",\"bitfield\":\"ff\","
                + "\"amChoking\":\"false\",\"peerChoking\":\"true\",\"downloadSpeed\":\"3\","
                + "\"uploadSpeed\":\"4\",\"seeder\":\"true\"}]"));
        Tarn.fakeRoute("aria2.getServers", null, 200, Fixtures.ok("[{\"index\":\"1\",\"servers\":"
                + "[{\"uri\":\"http://h/a\",\"currentUri\":\"http://h2/a\","
                + "\"downloadSpeed\":\"9\"}]},{\"index\":\"2\",\"servers\":[]}]"));

        assertEquals(new DaemonVersion("1.36.0", List.of("BitTorrent", "Metalink")),
                Tarn.daemonVersion());
        assertEquals("s1", Tarn.sessionInfo().sessionId());
        // A figure is read by the library's rule (leading blanks and a '+'
        // taken); one that is missing or not a number is -1 (as is 2^64-1).
        assertEquals(new GlobalStat(10, 2, 1, -1, -1, -1), Tarn.globalStat());
        assertEquals(Map.of("dir", "/dl/é", "max-concurrent-downloads", "5"), Tarn.globalOptions());
        assertEquals(Map.of("out", "a.iso"), Tarn.options(G));
        List<UriInfo> u = List.of(new UriInfo("http://h/a", "used"),
                new UriInfo("http://m/a", "waiting"));
        assertEquals(u, Tarn.uris(G));
        assertEquals(List.of(new FileInfo(1, "/dl/a.iso", 4294967296L, 7, true, u),
                             new FileInfo(2, "", 0, 0, false, List.of())),
                Tarn.files(G));
        assertEquals(List.of(new Peer("%2DAR", "10.0.0.2", 6881, "ff", false, true, 3, 4, true)),
                Tarn.peers(G));
        assertEquals(List.of(new ServerInfo(1, "http://h/a", "http://h2/a", 9)), Tarn.servers(G));

        // A result of the wrong shape is a protocol failure, a bad GID an
        // argument one, and the daemon's own errors stay what they are.
        Tarn.fakeRoute("aria2.getFiles", null, 200, Fixtures.ok("{\"index\":\"1\"}"));
        TarnException e = assertThrows(TarnException.class, () -> Tarn.files(G));
        assertEquals(TarnException.Kind.PROTOCOL, e.kind());
        assertTrue(e.lastError().contains("shape"), e.lastError());
        e = assertThrows(TarnException.class, () -> Tarn.peers(""));
        assertEquals(TarnException.Kind.INVALID_ARGUMENT, e.kind());
        Tarn.fakeRoute("aria2.getUris", null, 400, Fixtures.rpcError(1, "GID " + G + " is not found"));
        e = assertThrows(TarnException.class, () -> Tarn.uris(G));
        assertEquals(TarnException.Kind.NOT_FOUND, e.kind());
    }

    // The library's task cache empties an error message of 256 bytes or
    // more and a directory, torrent name or path of 8192: listings and
    // refreshes give them whole all the same, and the short ones as they are.
    @Test
    void longTextsOfListingsAndRefreshesComeWhole() throws TarnException {
        String message = "Failed to open the file /dl/" + "é".repeat(150) + ", cause: denied";
        String dir = "/dl/" + "d".repeat(9000);
        String name = "n".repeat(8192);
        String path = dir + "/" + "p".repeat(9000) + ".bin";
        String longOne = "{\"gid\":\"00000000000000a1\",\"status\":\"error\",\"errorCode\":\"9\","
                + "\"errorMessage\":\"" + message + "\",\"dir\":\"" + dir + "\","
                + "\"bittorrent\":{\"info\":{\"name\":\"" + name + "\"}},\"files\":["
                + "{\"path\":\"/dl/short.bin\",\"length\":\"1\",\"selected\":\"true\"},"
                + "{\"path\":\"" + path + "\",\"length\":\"2\",\"selected\":\"true\"}]}";
        String shortOne = "{\"gid\":\"00000000000000a2\",\"status\":\"error\",\"errorCode\":\"3\","
                + "\"errorMessage\":\"not found\",\"dir\":\"/dl\",\"files\":[]}";
        routes("aria2.tellStopped", "200", Fixtures.ok("[" + shortOne + "," + longOne + "]"),
                "system.multicall", "200", Fixtures.ok("[[{\"numActive\":\"0\","
                        + "\"numWaiting\":\"1\",\"numStopped\":\"1\"}],[[]],[[" + longOne + "]],[["
                        + shortOne + "]],[{\"sessionId\":\"cafe\"}]]"),
                "aria2.tellStatus", "200", Fixtures.ok(longOne));
        List<Task> listed = Tarn.tellStopped(0, 10);
        List<Task> refreshed = Tarn.refresh(10, 10).tasks();
        Task status = Tarn.tellStatus("00000000000000a1");
        for (Task t : List.of(listed.get(1), refreshed.get(0), status)) {
            assertEquals(message.length(), t.errorMessage().length());
            assertEquals(message, t.errorMessage());
            assertEquals(dir, t.dir());
            assertEquals(name, t.displayName());
            assertEquals("/dl/short.bin", t.files().get(0).path());
            assertEquals(path, t.files().get(1).path());
        }
        for (Task t : List.of(listed.get(0), refreshed.get(1))) {
            assertEquals("not found", t.errorMessage());
            assertEquals("/dl", t.dir());
        }
    }

    @Test
    void everyStatusWordHasItsStateAndAnUnknownOneKeepsItsText() throws TarnException {
        String[][] cases = {
            {"active", "ACTIVE"}, {"waiting", "WAITING"}, {"paused", "PAUSED"},
            {"error", "ERROR"}, {"complete", "COMPLETE"}, {"removed", "REMOVED"},
            {"seeding-later", "UNKNOWN"}, {"Active", "UNKNOWN"}, {"", "UNKNOWN"},
        };
        StringBuilder list = new StringBuilder("[");
        for (int i = 0; i < cases.length; i++) {
            if (i > 0) list.append(',');
            list.append(Fixtures.taskJson(String.format("%016x", i + 1), cases[i][0], "/d", 0));
        }
        Tarn.fakeRoute("aria2.tellActive", null, 200, Fixtures.ok(list.append(']').toString()));
        List<Task> tasks = Tarn.tellActive();
        assertEquals(cases.length, tasks.size());
        for (int i = 0; i < cases.length; i++) {
            assertEquals(Task.Status.valueOf(cases[i][1]), tasks.get(i).status(), cases[i][0]);
            assertEquals(cases[i][0], tasks.get(i).statusText());
        }
    }

    @Test
    void tasksAndFilesAreCopiedWhole() throws TarnException {
        String second = "{\"gid\":\"00000000000000ff\",\"status\":\"error\",\"totalLength\":\"0\","
                + "\"completedLength\":\"5\",\"downloadSpeed\":\"0\",\"uploadSpeed\":\"0\","
                + "\"connections\":\"0\",\"dir\":\"/e\",\"errorCode\":\"3\","
                + "\"errorMessage\":\"Resource not found\",\"bittorrent\":{\"info\":{\"name\":\"t\"}},"
                + "\"files\":[]}";
        Tarn.fakeRoute("aria2.tellActive", null, 200,
                Fixtures.ok("[" + Fixtures.taskJson(G, "active", "/d", 3) + "," + second + "]"));
        List<Task> tasks = Tarn.tellActive();
        assertEquals(2, tasks.size());
        Task t = tasks.get(0);
        assertEquals(G, t.gid());
        assertEquals(Task.Status.ACTIVE, t.status());
        assertEquals("active", t.statusText());
        assertEquals("/d", t.dir());
        assertEquals("file-0.bin", t.displayName());
        assertEquals(2000, t.totalLength());
        assertEquals(500, t.completedLength());
        assertEquals(300, t.downloadSpeed());
        assertEquals(7, t.uploadSpeed());
        assertEquals(2, t.connections());
        assertFalse(t.hasErrorCode());
        assertEquals("", t.errorMessage());
        assertEquals(250, t.progressPermille());
        assertEquals(3, t.fileCount());
        assertEquals(List.of(new TaskFile("/d/file-0.bin", 1000, true, 0),
                             new TaskFile("/d/file-1.bin", 1001, false, 0),
                             new TaskFile("/d/file-2.bin", 1002, true, 0)),
                t.files());
        Task e = tasks.get(1);
        assertEquals("t", e.displayName());
        assertTrue(e.hasErrorCode());
        assertEquals(3, e.errorCode());
        assertEquals("Resource not found", e.errorMessage());
        assertEquals(1000, e.progressPermille());
        assertTrue(e.files().isEmpty());

        // The objects are snapshots: a later listing changes nothing in them.
        Tarn.fakeRoute("aria2.tellActive", null, 200, Fixtures.ok("[]"));
        assertTrue(Tarn.tellActive().isEmpty());
        assertEquals(G, t.gid());
        assertEquals(3, t.files().size());
        assertThrows(UnsupportedOperationException.class, () -> tasks.remove(0));
        assertThrows(UnsupportedOperationException.class, () -> t.files().clear());
    }

    @Test
    void aFailedListingThrowsAndTheOneStatusIsATask() throws TarnException {
        Tarn.fakeRoute("aria2.tellActive", null, 400, Fixtures.rpcError(1, "no"));
        assertThrows(TarnException.class, Tarn::tellActive);
        Task t = Tarn.tellStatus(G);
        assertEquals(G, t.gid());
        assertEquals(1, t.fileCount());
    }

    @Test
    void aThousandTasksWithFilesCrossInOneCall() throws TarnException {
        // Thousands of objects made in one native call: every text and file
        // must land on its own task.
        StringBuilder b = new StringBuilder("[");
        for (int i = 0; i < 1000; i++) {
            if (i > 0) b.append(',');
            b.append(Fixtures.taskJson(String.format("%016x", i), "waiting", "/q/" + i, 5));
        }
        Tarn.fakeRoute("aria2.tellWaiting", null, 200, Fixtures.ok(b.append(']').toString()));
        List<Task> tasks = Tarn.tellWaiting(0, 1000);
        assertEquals(1000, tasks.size());
        assertEquals(String.format("%016x", 999), tasks.get(999).gid());
        assertEquals("/q/999/file-4.bin", tasks.get(999).files().get(4).path());
    }

    static Stream<String> texts() {
        // 2-, 3- and 4-byte UTF-8 sequences, alone and mixed with ASCII.
        return Stream.of("é", "ü-dir", "€", "日本語", "𝄞", "music 𝄞 ü € x", "😀😀");
    }

    @ParameterizedTest
    @MethodSource("texts")
    void textsRoundTripAsUtf8(String text) throws TarnException {
        Tarn.armWrites(true);
        Tarn.addUri("http://h/f", "/dl/" + text, text + ".bin");
        String body = Tarn.fakeLastBody();
        assertTrue(body.contains("{\"dir\":\"/dl/" + text + "\",\"out\":\"" + text + ".bin\"}"),
                body);

        routes("aria2.tellStatus", "200",
                Fixtures.ok(Fixtures.taskJson(G, "active", "/dl/" + text, 2)
                        .replace("\"files\"", "\"errorMessage\":\"" + text + "\",\"files\"")),
                "aria2.getUris", "400", Fixtures.rpcError(1, "failed: " + text),
                "aria2.getFiles", "200", Fixtures.ok("[\"" + text + "\"]"));
        Task t = Tarn.tellStatus(G);
        assertEquals("/dl/" + text, t.dir());
        assertEquals(text, t.errorMessage());
        assertEquals("/dl/" + text + "/file-1.bin", t.files().get(1).path());

        TarnException e = assertThrows(TarnException.class, () -> Tarn.getUris(G));
        assertEquals("failed: " + text, e.rpcMessage());

        assertEquals("[\"" + text + "\"]", Tarn.getFiles(G));
    }

    @Test
    void theHostHandlerRunsOverTheInstalledTransport() throws TarnException {
        String settings = "{\"Config\":\"{\\\"Url\\\":\\\"http://10.0.0.9:6800/jsonrpc\\\","
                + "\\\"Key\\\":\\\"k3y-secret\\\"}\",\"ID\":\"7\"}";
        HostResult v = Tarn.hostValidate(settings);
        assertTrue(v.ok(), v.toString());
        assertTrue(v.json().contains("\"RuntimeType\":\"ARIA2\""), v.json());
        assertTrue(v.json().contains("k3y-secret"), v.json()); // the host needs it
        assertFalse(v.toString().contains("k3y-secret"), v.toString());
        assertTrue(v.toString().contains("\"Config\":\"***\""), v.toString());
        assertEquals("{\"Config\" : \"***\",\"ID\":\"7\"}",
                HostResult.masked("{\"Config\" : \"{\\\"Key\\\":\\\"s\\\"}\",\"ID\":\"7\"}"));
        assertEquals("aria2.getGlobalOption", Tarn.fakeLastMethod());
        assertTrue(Tarn.fakeLastBody().contains("token:k3y-secret"), Tarn.fakeLastBody());
        // The handler's own client: the process-wide endpoint is untouched.
        assertEquals(Fixtures.ENDPOINT, Tarn.endpoint());

        HostResult d = Tarn.hostDownload(settings, "{\"Link\":\"http://h/file.bin\"}");
        assertTrue(d.ok(), d.toString());
        assertTrue(d.json().contains("\"message\":\"" + G + "\""), d.json());

        HostResult bad = Tarn.hostValidate("{\"Config\":\"not json\"}");
        assertEquals(HostResult.EINVAL, bad.status());
        assertTrue(bad.json().contains("error"), bad.json());

        Tarn.setTransport(null);
        assertEquals(HostResult.EUNSUPPORTED, Tarn.hostValidate(settings).status());
    }

    @Test
    void theOptionCatalogue() {
        List<String> keys = Tarn.optionKeys();
        assertEquals(109, keys.size());
        assertEquals("all-proxy", keys.get(0));
        assertEquals("user-agent", keys.get(108));
        assertTrue(keys.contains("max-download-limit"));
        assertThrows(UnsupportedOperationException.class, () -> keys.add("x"));
    }

    @Test
    void theFakeRecordsAndResets() throws TarnException {
        Tarn.getVersion();
        Tarn.tellActive();
        assertEquals(2, Tarn.fakeCalls());
        assertEquals("aria2.tellActive", Tarn.fakeLastMethod());
        Tarn.fakeReset();
        assertEquals(0, Tarn.fakeCalls());
        assertEquals("", Tarn.fakeLastBody());
        TarnException e = assertThrows(TarnException.class, Tarn::getVersion);
        assertEquals(TarnException.ETRANSPORT, e.status());
        assertTrue(e.lastError().contains("no route (fake)"), e.lastError());
        // A route for one endpoint answers only there.
        Tarn.fakeRoute("*", "http://other:1/jsonrpc", 200, Fixtures.ok("1"));
        assertThrows(TarnException.class, Tarn::getVersion);
        Tarn.setEndpoint("http://other:1/jsonrpc");
        assertEquals("1", Tarn.getVersion());
    }

    @Test
    void versionAndWarnings() {
        assertTrue(Tarn.version().matches("\\d+\\.\\d+\\.\\d+"), Tarn.version());
        List<String> w = Tarn.warnings();
        assertEquals(Math.min(Tarn.warningCount(), 64), w.size());
        for (String s : w) assertNotEquals("", s);
    }
}
