package org.tarn;

import com.google.gson.Gson;
import com.google.gson.JsonArray;
import com.google.gson.JsonObject;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * How long turning one 1,000-task refresh into Java objects takes: through
 * the binding (the library parses the answer into its task cache and one
 * native call copies it out as Task objects) against Gson parsing the same
 * answer into the same Task objects, in one JVM run: once for a tellActive
 * answer (Gson binding it to typed classes), once for a one-request refresh
 * (Gson reading the multicall as a tree, then binding each listing).
 *
 * <p>Run with {@code cmake --build BUILD --target tarn_java_bench}.
 */
public final class RefreshBench {
    private static final int TASKS = 1000;
    private static final int WARMUP = 300;
    private static final int ROUNDS = 21;
    private static final int PER_ROUND = 50;

    private RefreshBench() {}

    // The daemon's task object as Gson sees it: every figure a decimal string.
    static final class JFile {
        String index, path, length, completedLength, selected;
    }

    static final class JInfo {
        String name;
    }

    static final class JBt {
        JInfo info;
    }

    static final class JTask {
        String gid, status, totalLength, completedLength, uploadLength, downloadSpeed,
                uploadSpeed, connections, dir, errorCode, errorMessage, infoHash, following,
                belongsTo, numSeeders;
        List<String> followedBy;
        JBt bittorrent;
        List<JFile> files;
    }

    static final class JAnswer {
        String jsonrpc;
        long id;
        List<JTask> result;
    }

    private static long num(String s) {
        return s == null || s.isEmpty() ? 0 : Long.parseUnsignedLong(s);
    }

    // A figure the daemon may leave out: -1 then, as the binding gives it.
    private static long given(String s) {
        return s == null ? -1 : num(s);
    }

    // The same record the binding builds, from Gson's objects.
    static Task toTask(JTask j) {
        TaskFile[] files = new TaskFile[j.files == null ? 0 : j.files.size()];
        for (int f = 0; f < files.length; f++) {
            JFile jf = j.files.get(f);
            files[f] = new TaskFile(jf.path == null ? "" : jf.path, num(jf.length),
                    !"false".equals(jf.selected), given(jf.completedLength));
        }
        String name = "";
        if (j.bittorrent != null && j.bittorrent.info != null && j.bittorrent.info.name != null) {
            name = j.bittorrent.info.name;
        } else if (files.length > 0) {
            String p = files[0].path();
            name = p.substring(p.lastIndexOf('/') + 1);
        }
        long total = num(j.totalLength);
        long done = num(j.completedLength);
        int permille = total == 0 ? (done != 0 ? 1000 : 0)
                : (int) Math.min(1000, done * 1000 / total);
        long speed = num(j.downloadSpeed);
        long eta = total == 0 ? -1 : done >= total ? 0 : speed == 0 ? -1
                : (total - done) / speed + ((total - done) % speed != 0 ? 1 : 0);
        return new Task(j.gid, j.status, j.dir == null ? "" : j.dir, name, total, done, speed,
                num(j.uploadSpeed), num(j.connections), j.errorCode != null, num(j.errorCode),
                j.errorMessage == null ? "" : j.errorMessage, permille, eta, files,
                j.infoHash == null ? "" : j.infoHash,
                j.followedBy == null ? "" : String.join(",", j.followedBy),
                j.following == null ? "" : j.following, j.belongsTo == null ? "" : j.belongsTo,
                given(j.uploadLength), given(j.numSeeders));
    }

    static String answer() {
        return answer(TASKS);
    }

    static String answer(int tasks) {
        StringBuilder b = new StringBuilder("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[");
        for (int i = 0; i < tasks; i++) {
            if (i > 0) b.append(',');
            String gid = String.format("%016x", 0x2089b05ecca3d829L + i);
            b.append("{\"bitfield\":\"ffffffffffffffffffffffffffffffffffffffffffff\",")
                    .append("\"completedLength\":\"").append(1048576L * (i % 7)).append("\",")
                    .append("\"connections\":\"").append(i % 5).append("\",")
                    .append("\"dir\":\"/storage/emulated/0/Download\",")
                    .append("\"downloadSpeed\":\"").append(1000 + i).append("\",")
                    .append("\"files\":[{\"completedLength\":\"0\",\"index\":\"1\",\"length\":\"")
                    .append(10485760L + i).append("\",\"path\":\"/storage/emulated/0/Download/")
                    .append("file-").append(i).append(".bin\",\"selected\":\"true\",\"uris\":[")
                    .append("{\"status\":\"used\",\"uri\":\"http://mirror.example/f/").append(i)
                    .append(".bin\"}]}],")
                    .append("\"gid\":\"").append(gid).append("\",\"numPieces\":\"10\",")
                    .append("\"pieceLength\":\"1048576\",\"status\":\"active\",")
                    .append("\"totalLength\":\"").append(10485760L + i).append("\",")
                    .append("\"uploadLength\":\"0\",\"uploadSpeed\":\"0\"}");
        }
        return b.append("]}").toString();
    }

    // The same 1,000 tasks as a one-request refresh answers them: a
    // system.multicall of the figures and the three listings, each task with
    // only the fields a Task holds.
    static String multicallAnswer() {
        StringBuilder b = new StringBuilder("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[[{")
                .append("\"downloadSpeed\":\"1499500\",\"numActive\":\"1000\",")
                .append("\"numStopped\":\"0\",\"numStoppedTotal\":\"0\",\"numWaiting\":\"0\",")
                .append("\"uploadSpeed\":\"0\"}],[[");
        for (int i = 0; i < TASKS; i++) {
            if (i > 0) b.append(',');
            String gid = String.format("%016x", 0x2089b05ecca3d829L + i);
            b.append("{\"completedLength\":\"").append(1048576L * (i % 7)).append("\",")
                    .append("\"connections\":\"").append(i % 5).append("\",")
                    .append("\"dir\":\"/storage/emulated/0/Download\",")
                    .append("\"downloadSpeed\":\"").append(1000 + i).append("\",")
                    .append("\"files\":[{\"completedLength\":\"0\",\"index\":\"1\",\"length\":\"")
                    .append(10485760L + i).append("\",\"path\":\"/storage/emulated/0/Download/")
                    .append("file-").append(i).append(".bin\",\"selected\":\"true\",\"uris\":[")
                    .append("{\"status\":\"used\",\"uri\":\"http://mirror.example/f/").append(i)
                    .append(".bin\"}]}],")
                    .append("\"gid\":\"").append(gid).append("\",\"status\":\"active\",")
                    .append("\"totalLength\":\"").append(10485760L + i).append("\",")
                    .append("\"uploadSpeed\":\"0\"}");
        }
        return b.append("]],[[]],[[]],[{\"sessionId\":\"cafe\"}]]}").toString();
    }

    interface Way {
        List<?> run() throws Exception;
    }

    // Milliseconds per refresh of each way, rounds interleaved so that a
    // busy machine slows all of them alike; sorted per way.
    static double[][] time(Way... ways) throws Exception {
        return time(TASKS, PER_ROUND, ways);
    }

    // The same for ways that each give n items, perRound runs a round.
    static double[][] time(int n, int perRound, Way... ways) throws Exception {
        double[][] ms = new double[ways.length][ROUNDS];
        for (int round = 0; round < ROUNDS; round++) {
            for (int w = 0; w < ways.length; w++) {
                long t0 = System.nanoTime();
                for (int i = 0; i < perRound; i++) {
                    if (ways[w].run().size() != n) throw new AssertionError("lost items");
                }
                ms[w][round] = (System.nanoTime() - t0) / 1e6 / perRound;
            }
        }
        for (double[] m : ms) Arrays.sort(m);
        return ms;
    }

    /**
     * Runs the measurement and prints one line per way.
     *
     * @param args none
     * @throws Exception when a refresh fails
     */
    public static void main(String[] args) throws Exception {
        String text = answer();
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        Gson gson = new Gson();

        Way viaGson = () -> {
            JAnswer a = gson.fromJson(new String(bytes, StandardCharsets.UTF_8), JAnswer.class);
            List<Task> out = new ArrayList<>(a.result.size());
            for (JTask j : a.result) out.add(toTask(j));
            return out;
        };
        Way viaFake = Tarn::tellActive;
        Transport fromJava = (url, body, type) -> new Transport.Response(200, bytes);
        // The canned answer carries id 1: each request is made to carry it too.
        Way viaTransport = () -> {
            Tarn.setIdSeed(0);
            return Tarn.tellActive();
        };

        Tarn.setEndpoint("http://127.0.0.1:6800/jsonrpc");
        Tarn.useFake();
        Tarn.fakeReset();
        Tarn.fakeRoute("aria2.tellActive", null, 200, text);

        // The two give the same objects.
        List<?> mine = viaFake.run();
        List<?> theirs = viaGson.run();
        if (!mine.equals(theirs)) throw new AssertionError("the two ways disagree");

        // The fake answers where the transport is not installed; each way
        // installs what it needs.
        Way fakeWay = () -> {
            Tarn.useFake();
            return viaFake.run();
        };
        Way transportWay = () -> {
            Tarn.setTransport(fromJava);
            return viaTransport.run();
        };
        for (int i = 0; i < WARMUP; i++) {
            fakeWay.run();
            transportWay.run();
            viaGson.run();
        }
        double[][] ms = time(fakeWay, transportWay, viaGson);
        int mid = ROUNDS / 2;
        double[] fake = ms[0];
        double[] transport = ms[1];
        double[] g = ms[2];

        System.out.printf("answer: %d tasks, %d bytes; median of %d rounds of %d refreshes%n",
                TASKS, bytes.length, ROUNDS, PER_ROUND);
        System.out.printf("binding, answer from the fake:          %7.3f ms per refresh (best %.3f)%n",
                fake[mid], fake[0]);
        System.out.printf("binding, answer from a Java transport:  %7.3f ms per refresh (best %.3f)%n",
                transport[mid], transport[0]);
        System.out.printf("Gson, same bytes into the same objects: %7.3f ms per refresh (best %.3f)%n",
                g[mid], g[0]);
        System.out.printf("binding (Java transport) / Gson:        %7.2f%n", transport[mid] / g[mid]);

        // The same comparison for the one-request refresh (1.1): the
        // multicall answer through Tarn.refresh, against Gson reading the
        // same answer into the same Task objects.
        String multi = multicallAnswer();
        byte[] multiBytes = multi.getBytes(StandardCharsets.UTF_8);
        Transport multiFromJava = (url, body, type) -> new Transport.Response(200, multiBytes);
        Way refreshWay = () -> {
            Tarn.setTransport(multiFromJava);
            Tarn.setIdSeed(0);
            return Tarn.refresh(1000, 1000).tasks();
        };
        Way refreshGson = () -> {
            JsonObject root = gson.fromJson(new String(multiBytes, StandardCharsets.UTF_8),
                    JsonObject.class);
            JsonArray calls = root.getAsJsonArray("result");
            List<Task> out = new ArrayList<>(TASKS);
            for (int c = 1; c < 4; c++) {
                JTask[] list = gson.fromJson(calls.get(c).getAsJsonArray().get(0), JTask[].class);
                for (JTask j : list) out.add(toTask(j));
            }
            return out;
        };
        if (!refreshWay.run().equals(refreshGson.run())) {
            throw new AssertionError("the two refreshes disagree");
        }
        for (int i = 0; i < WARMUP; i++) {
            refreshWay.run();
            refreshGson.run();
        }
        double[][] rm = time(refreshWay, refreshGson);
        System.out.printf("refresh answer: %d tasks, %d bytes%n", TASKS, multiBytes.length);
        System.out.printf("Tarn.refresh, Java transport:           %7.3f ms per refresh (best %.3f)%n",
                rm[0][mid], rm[0][0]);
        System.out.printf("Gson, same answer into the same objects: %6.3f ms per refresh (best %.3f)%n",
                rm[1][mid], rm[1][0]);
        System.out.printf("Tarn.refresh / Gson:                    %7.2f%n", rm[0][mid] / rm[1][mid]);
        largeListing(gson);
        typedReads(gson);
    }

    // The tellActive comparison again with 10,000 tasks.
    static void largeListing(Gson gson) throws Exception {
        int n = 10000;
        byte[] bytes = answer(n).getBytes(StandardCharsets.UTF_8);
        Transport fromJava = (url, body, type) -> new Transport.Response(200, bytes);
        Way binding = () -> {
            Tarn.setTransport(fromJava);
            Tarn.setIdSeed(0);
            return Tarn.tellActive();
        };
        Way viaGson = () -> {
            JAnswer a = gson.fromJson(new String(bytes, StandardCharsets.UTF_8), JAnswer.class);
            List<Task> out = new ArrayList<>(a.result.size());
            for (JTask j : a.result) out.add(toTask(j));
            return out;
        };
        if (!binding.run().equals(viaGson.run())) throw new AssertionError("the two ways disagree");
        for (int i = 0; i < WARMUP / 10; i++) {
            binding.run();
            viaGson.run();
        }
        double[][] ms = time(n, 5, binding, viaGson);
        int mid = ROUNDS / 2;
        System.out.printf("tellActive, %d tasks (%d bytes):  binding %8.3f ms, Gson %8.3f ms,"
                        + " ratio %.2f%n",
                n, bytes.length, ms[0][mid], ms[1][mid], ms[0][mid] / ms[1][mid]);
    }

    static final class JUri {
        String uri, status;
    }

    static final class JFileFull {
        String index, path, length, completedLength, selected;
        List<JUri> uris;
    }

    static final class JFilesAnswer {
        List<JFileFull> result;
    }

    static final class JPeer {
        String peerId, ip, port, bitfield, amChoking, peerChoking, downloadSpeed, uploadSpeed,
                seeder;
    }

    static final class JPeersAnswer {
        List<JPeer> result;
    }

    static String filesAnswer(int n) {
        StringBuilder b = new StringBuilder("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[");
        for (int i = 0; i < n; i++) {
            if (i > 0) b.append(',');
            b.append("{\"index\":\"").append(i + 1).append("\",\"path\":\"/storage/emulated/0/")
                    .append("Download/set/file-").append(i).append(".bin\",\"length\":\"")
                    .append(10485760L + i).append("\",\"completedLength\":\"").append(i * 3L)
                    .append("\",\"selected\":\"").append(i % 3 != 0)
                    .append("\",\"uris\":[{\"uri\":\"http://mirror.example/f/").append(i)
                    .append("\",\"status\":\"used\"},{\"uri\":\"http://other.example/f/")
                    .append(i).append("\",\"status\":\"waiting\"}]}");
        }
        return b.append("]}").toString();
    }

    static String peersAnswer(int n) {
        StringBuilder b = new StringBuilder("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[");
        for (int i = 0; i < n; i++) {
            if (i > 0) b.append(',');
            b.append("{\"peerId\":\"%2DAR1360%2D").append(i).append("\",\"ip\":\"192.0.2.")
                    .append(i % 250).append("\",\"port\":\"").append(6881 + i % 100)
                    .append("\",\"bitfield\":\"ffffffffffffffffff00\",\"amChoking\":\"")
                    .append(i % 2 == 0).append("\",\"peerChoking\":\"").append(i % 3 == 0)
                    .append("\",\"downloadSpeed\":\"").append(i).append("\",\"uploadSpeed\":\"")
                    .append(2 * i).append("\",\"seeder\":\"").append(i % 5 == 0).append("\"}");
        }
        return b.append("]}").toString();
    }

    private static boolean flag(String s) {
        return "true".equals(s);
    }

    // The typed reads getFiles and getPeers, 1,000 and 10,000 items each,
    // through a Java transport, against Gson binding the same answer into
    // the same immutable values.
    static void typedReads(Gson gson) throws Exception {
        int mid = ROUNDS / 2;
        for (int n : new int[] {1000, 10000}) {
            int perRound = n >= 10000 ? 5 : PER_ROUND;
            byte[] files = filesAnswer(n).getBytes(StandardCharsets.UTF_8);
            byte[] peers = peersAnswer(n).getBytes(StandardCharsets.UTF_8);
            Transport filesFromJava = (url, body, type) -> new Transport.Response(200, files);
            Transport peersFromJava = (url, body, type) -> new Transport.Response(200, peers);
            String gid = "2089b05ecca3d829";
            Way filesWay = () -> {
                Tarn.setTransport(filesFromJava);
                Tarn.setIdSeed(0);
                return Tarn.files(gid);
            };
            Way filesGson = () -> {
                JFilesAnswer a = gson.fromJson(new String(files, StandardCharsets.UTF_8),
                        JFilesAnswer.class);
                List<FileInfo> out = new ArrayList<>(a.result.size());
                for (JFileFull f : a.result) {
                    List<UriInfo> uris = new ArrayList<>(f.uris.size());
                    for (JUri u : f.uris) uris.add(new UriInfo(u.uri, u.status));
                    out.add(new FileInfo(num(f.index), f.path, num(f.length),
                            num(f.completedLength), flag(f.selected),
                            java.util.Collections.unmodifiableList(uris)));
                }
                return out;
            };
            Way peersWay = () -> {
                Tarn.setTransport(peersFromJava);
                Tarn.setIdSeed(0);
                return Tarn.peers(gid);
            };
            Way peersGson = () -> {
                JPeersAnswer a = gson.fromJson(new String(peers, StandardCharsets.UTF_8),
                        JPeersAnswer.class);
                List<Peer> out = new ArrayList<>(a.result.size());
                for (JPeer p : a.result) {
                    out.add(new Peer(p.peerId, p.ip, num(p.port), p.bitfield, flag(p.amChoking),
                            flag(p.peerChoking), num(p.downloadSpeed), num(p.uploadSpeed),
                            flag(p.seeder)));
                }
                return out;
            };
            if (!filesWay.run().equals(filesGson.run())) throw new AssertionError("files disagree");
            if (!peersWay.run().equals(peersGson.run())) throw new AssertionError("peers disagree");
            for (int i = 0; i < WARMUP / (n / 1000); i++) {
                filesWay.run();
                filesGson.run();
                peersWay.run();
                peersGson.run();
            }
            double[][] ms = time(n, perRound, filesWay, filesGson, peersWay, peersGson);
            System.out.printf("getFiles, %d files (%d bytes):   Tarn.files %8.3f ms, Gson %8.3f ms,"
                            + " ratio %.2f%n",
                    n, files.length, ms[0][mid], ms[1][mid], ms[0][mid] / ms[1][mid]);
            System.out.printf("getPeers, %d peers (%d bytes):   Tarn.peers %8.3f ms, Gson %8.3f ms,"
                            + " ratio %.2f%n",
                    n, peers.length, ms[2][mid], ms[3][mid], ms[2][mid] / ms[3][mid]);
        }
    }
}
