package org.tarn;

/** Shared set-up of the tests: the library back to a known state. */
final class Fixtures {
    static final String ENDPOINT = "http://127.0.0.1:6800/jsonrpc";
    static final String TOKEN = "s3cret-token";

    private Fixtures() {}

    /** The fake installed and empty, writes disarmed, endpoint and token set. */
    static void freshFake() throws TarnException {
        Tarn.useFake();
        Tarn.fakeReset();
        Tarn.armWrites(false);
        Tarn.setEndpoint(ENDPOINT);
        Tarn.setToken(TOKEN);
    }

    /** A JSON-RPC success answer carrying result, for id 1 (the fake rewrites it). */
    static String ok(String result) {
        return "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + result + "}";
    }

    /** A JSON-RPC error answer. */
    static String rpcError(int code, String message) {
        return "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":" + code + ",\"message\":\""
                + message + "\"}}";
    }

    /** One task object as the daemon sends it, with n files. */
    static String taskJson(String gid, String status, String dir, int n) {
        StringBuilder files = new StringBuilder();
        for (int f = 0; f < n; f++) {
            if (f > 0) files.append(',');
            files.append("{\"index\":\"").append(f + 1).append("\",\"path\":\"").append(dir)
                    .append("/file-").append(f).append(".bin\",\"length\":\"").append(1000 + f)
                    .append("\",\"completedLength\":\"0\",\"selected\":\"")
                    .append(f % 2 == 0 ? "true" : "false").append("\",\"uris\":[]}");
        }
        return "{\"gid\":\"" + gid + "\",\"status\":\"" + status + "\",\"totalLength\":\"2000\","
                + "\"completedLength\":\"500\",\"uploadLength\":\"0\",\"downloadSpeed\":\"300\","
                + "\"uploadSpeed\":\"7\",\"connections\":\"2\",\"dir\":\"" + dir + "\",\"files\":["
                + files + "]}";
    }
}
