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

    /**
     * The result aria2 (1.36) gives a write command: the GID asked for to a
     * pause, unpause or remove of one download, the count of deleted and
     * added URIs to aria2.changeUri (none deleted, each added one taken),
     * position 3 to aria2.changePosition, and "OK" to the rest.
     */
    static String commandAnswer(String request) {
        com.google.gson.JsonObject r = com.google.gson.JsonParser.parseString(request)
                .getAsJsonObject();
        String method = r.get("method").getAsString();
        java.util.List<com.google.gson.JsonElement> params = new java.util.ArrayList<>();
        if (r.has("params")) r.getAsJsonArray("params").forEach(params::add);
        if (!params.isEmpty() && params.get(0).isJsonPrimitive()
                && params.get(0).getAsString().startsWith("token:")) {
            params.remove(0);
        }
        switch (method) {
            case "aria2.pause":
            case "aria2.forcePause":
            case "aria2.unpause":
            case "aria2.remove":
            case "aria2.forceRemove":
                return params.get(0).toString();
            case "aria2.changeUri":
                return "[0," + params.get(3).getAsJsonArray().size() + "]";
            case "aria2.changePosition":
                return "3";
            default:
                return "\"OK\"";
        }
    }

    /**
     * result as aria2 answers request: every task object of a tell* call
     * (inside a system.multicall too) cut to the keys the call asks for,
     * when it asks for some. A mock that answered fields nobody asked for
     * would hide a missing key.
     */
    static String honourKeys(String request, String result) {
        com.google.gson.JsonElement req;
        com.google.gson.JsonElement res;
        try {
            req = com.google.gson.JsonParser.parseString(request);
            res = com.google.gson.JsonParser.parseString(result);
        } catch (RuntimeException notJson) {
            return result;
        }
        if (!req.isJsonObject() || !req.getAsJsonObject().has("method")) return result;
        com.google.gson.JsonObject r = req.getAsJsonObject();
        String method = r.get("method").getAsString();
        com.google.gson.JsonArray params = r.has("params") && r.get("params").isJsonArray()
                ? r.getAsJsonArray("params") : new com.google.gson.JsonArray();
        if (method.equals("system.multicall") && params.size() > 0 && res.isJsonArray()) {
            com.google.gson.JsonArray calls = params.get(0).getAsJsonArray();
            com.google.gson.JsonArray out = res.getAsJsonArray();
            for (int i = 0; i < calls.size() && i < out.size(); i++) {
                com.google.gson.JsonObject call = calls.get(i).getAsJsonObject();
                com.google.gson.JsonElement one = out.get(i);
                if (!one.isJsonArray() || one.getAsJsonArray().size() != 1) continue;
                com.google.gson.JsonArray p = call.has("params")
                        ? call.getAsJsonArray("params") : new com.google.gson.JsonArray();
                one.getAsJsonArray().set(0, cut(call.get("methodName").getAsString(), p,
                        one.getAsJsonArray().get(0)));
            }
            return out.toString();
        }
        return cut(method, params, res).toString();
    }

    private static com.google.gson.JsonElement cut(String method, com.google.gson.JsonArray params,
            com.google.gson.JsonElement value) {
        if (!method.startsWith("aria2.tell") || params.size() == 0) return value;
        com.google.gson.JsonElement last = params.get(params.size() - 1);
        if (!last.isJsonArray() || last.getAsJsonArray().size() == 0) return value;
        java.util.Set<String> keys = new java.util.HashSet<>();
        for (com.google.gson.JsonElement k : last.getAsJsonArray()) keys.add(k.getAsString());
        if (value.isJsonObject()) {
            value.getAsJsonObject().keySet().retainAll(keys);
        } else if (value.isJsonArray()) {
            for (com.google.gson.JsonElement t : value.getAsJsonArray()) {
                if (t.isJsonObject()) t.getAsJsonObject().keySet().retainAll(keys);
            }
        }
        return value;
    }
}
