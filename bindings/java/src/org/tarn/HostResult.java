package org.tarn;

/**
 * The outcome of a host handler operation ({@link Tarn#hostValidate},
 * {@link Tarn#hostDownload}): the handler's own status code and the JSON it
 * wrote. Immutable.
 */
public final class HostResult {
    /** Success. */
    public static final int OK = 0;
    /** The daemon rejected the secret token. */
    public static final int EAUTH = -1;
    /** The daemon says the item does not exist. */
    public static final int ENOTFOUND = -2;
    /** HTTP 429. */
    public static final int ERATELIMIT = -3;
    /** Unreachable, or HTTP 500 and above. */
    public static final int EUNAVAILABLE = -4;
    /** Any other failure of the exchange. */
    public static final int EFAILED = -5;
    /** No usable transport, or not supported. */
    public static final int EUNSUPPORTED = -6;
    /** Settings or request missing or malformed. */
    public static final int EINVAL = -8;
    /** Out of memory, or the result too large. */
    public static final int ENOSPACE = -9;

    private final int status;
    private final String json;

    HostResult(int status, String json) {
        this.status = status;
        this.json = json;
    }

    /**
     * The handler's status code, one of the constants of this class.
     *
     * @return 0 on success, negative on failure
     */
    public int status() {
        return status;
    }

    /**
     * Whether the operation succeeded.
     *
     * @return true for {@link #OK}
     */
    public boolean ok() {
        return status == OK;
    }

    /**
     * The JSON the handler wrote: the result on success, most failures'
     * {@code {"error":"..."}}, or empty when nothing was written.
     *
     * @return the JSON text
     */
    public String json() {
        return json;
    }

    /**
     * The status and the JSON, with the value of every {@code "Config"}
     * member shown as {@code "***"}: a validation's Config carries the
     * daemon's secret, which must not reach a log.
     *
     * @return the text
     */
    @Override
    public String toString() {
        return "HostResult{" + status + ", " + masked(json) + "}";
    }

    // json with each "Config" member's string value replaced by "***".
    static String masked(String json) {
        StringBuilder out = new StringBuilder(json.length());
        int at = 0;
        while (true) {
            int key = json.indexOf("\"Config\"", at);
            if (key < 0) break;
            int i = key + 8;
            while (i < json.length() && Character.isWhitespace(json.charAt(i))) i++;
            if (i >= json.length() || json.charAt(i) != ':') {
                out.append(json, at, i);
                at = i;
                continue;
            }
            i++;
            while (i < json.length() && Character.isWhitespace(json.charAt(i))) i++;
            if (i >= json.length() || json.charAt(i) != '"') {
                out.append(json, at, i);
                at = i;
                continue;
            }
            int end = i + 1;
            while (end < json.length() && json.charAt(end) != '"') {
                end += json.charAt(end) == '\\' ? 2 : 1;
            }
            out.append(json, at, i).append("\"***\"");
            at = Math.min(end + 1, json.length());
        }
        return out.append(json, at, json.length()).toString();
    }
}
