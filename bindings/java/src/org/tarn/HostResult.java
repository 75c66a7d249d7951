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

    @Override
    public String toString() {
        return "HostResult{" + status + ", " + json + "}";
    }
}
