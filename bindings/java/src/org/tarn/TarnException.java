package org.tarn;

/**
 * A failed library operation: the status code and everything the library
 * recorded about the failure, copied when it happened, and what kind of
 * failure that is. Immutable.
 *
 * <p>{@link #getMessage()} is the last-error text, or the status's fixed text
 * when the library recorded none.
 *
 * <p>{@link #kind()} tells the application what to do without reading
 * status codes: show a "daemon unreachable" state and try again for
 * {@link Kind#TRANSPORT}, ask for the secret again for
 * {@link Kind#AUTHENTICATION}, drop a download from the screen for
 * {@link Kind#NOT_FOUND}, do nothing for {@link Kind#CANCELLED};
 * {@link #isRetryable()} says whether the same call may succeed later.
 */
public final class TarnException extends Exception {
    private static final long serialVersionUID = 1L;

    /** The transport failed: no HTTP response, the daemon is unreachable. */
    public static final int ETRANSPORT = -1;
    /** An HTTP error status without a JSON-RPC result: a body that is no
     *  JSON-RPC answer, or one with neither result nor error (both null
     *  counts as neither), whatever the call. */
    public static final int EHTTP = -2;
    /** The daemon answered with a JSON-RPC error ({@link #rpcCode()}, {@link #rpcMessage()}). */
    public static final int ERPC = -3;
    /** The response was malformed or did not match the request. */
    public static final int EPROTO = -4;
    /** The daemon rejected the secret token. */
    public static final int EAUTH = -5;
    /** No such GID, or its data was cleared. */
    public static final int ENOTFOUND = -6;
    /** A write was refused because writes (or shutdown) are not armed. */
    public static final int EREFUSED = -7;
    /** No usable transport is installed. */
    public static final int ENOIO = -8;
    /** An unknown error. */
    public static final int EUNKNOWN = -9;
    /** An invalid argument, or no endpoint configured. */
    public static final int EINVAL = -10;
    /** The library ran out of memory. */
    public static final int ENOMEM = -11;
    /** No estimate: a task's size or speed is not known. */
    public static final int ENOESTIMATE = -12;

    private static final String[] NAMES = {
        "TARN_OK", "TARN_ETRANSPORT", "TARN_EHTTP", "TARN_ERPC", "TARN_EPROTO", "TARN_EAUTH",
        "TARN_ENOTFOUND", "TARN_EREFUSED", "TARN_ENOIO", "TARN_EUNKNOWN", "TARN_EINVAL",
        "TARN_ENOMEM", "TARN_ENOESTIMATE",
    };

    /** What kind of failure an operation met. */
    public enum Kind {
        /** No HTTP response: the daemon is unreachable, the connection broke
         *  or a time-out of the transport ran out. */
        TRANSPORT,
        /** An HTTP error status without a JSON-RPC result (see {@link #EHTTP}). */
        HTTP,
        /** The daemon answered the request with a JSON-RPC error. */
        RPC,
        /** The daemon rejected the secret token. */
        AUTHENTICATION,
        /** No such download, or its data was cleared. */
        NOT_FOUND,
        /** A write refused by the library's guard: writes (or shutdown) are
         *  not armed. */
        REFUSED,
        /** No usable transport is installed. */
        NO_TRANSPORT,
        /** An invalid argument, or no endpoint configured. */
        INVALID_ARGUMENT,
        /** The daemon's answer was malformed or did not match the request. */
        PROTOCOL,
        /** The library ran out of memory. */
        OUT_OF_MEMORY,
        /** The call was cancelled from another thread while it ran, or its
         *  thread was interrupted (its interrupt flag stays set). */
        CANCELLED,
        /** A failure the library could not classify, or a status this
         *  version of the binding does not know. */
        UNKNOWN
    }

    /** The status code. */
    private final int status;
    /** The kind of the failure. */
    private final Kind kind;
    /** The status code's fixed text. */
    private final String statusText;
    /** The HTTP status recorded with the failure, or 0. */
    private final int httpStatus;
    /** The JSON-RPC error code, or 0. */
    private final int rpcCode;
    /** The JSON-RPC error message, or empty. */
    private final String rpcMessage;
    /** The last-error text. */
    private final String lastError;

    // Made by the native side with the diagnostics of the failed call, and by
    // the Java side for arguments it refuses before calling the library.
    TarnException(int status, String statusText, int httpStatus, int rpcCode, String rpcMessage,
            String lastError) {
        this(status, kindOf(status), statusText, httpStatus, rpcCode, rpcMessage, lastError);
    }

    private TarnException(int status, Kind kind, String statusText, int httpStatus, int rpcCode,
            String rpcMessage, String lastError) {
        super(lastError.isEmpty() ? statusText : lastError);
        this.status = status;
        this.kind = kind;
        this.statusText = statusText;
        this.httpStatus = httpStatus;
        this.rpcCode = rpcCode;
        this.rpcMessage = rpcMessage;
        this.lastError = lastError;
    }

    /**
     * The status code, one of the constants of this class (or a newer one).
     *
     * @return a negative code
     */
    public int status() {
        return status;
    }

    /**
     * What kind of failure this is.
     *
     * @return the kind; {@link Kind#CANCELLED} for a call whose transport
     *     failure came from a cancel or an interrupt of the calling thread
     *     (its {@link #status()} is then {@link #ETRANSPORT})
     */
    public Kind kind() {
        return kind;
    }

    /**
     * Whether the same call may succeed when made again later, unchanged:
     * true for a transport failure (not a cancel), for an HTTP status that
     * says "later" (408, 429, 5xx) and for running out of memory; false for
     * everything that needs the call, the configuration or the daemon's
     * state changed first.
     *
     * @return true when retrying may help
     */
    public boolean isRetryable() {
        switch (kind) {
            case TRANSPORT:
            case OUT_OF_MEMORY:
                return true;
            case HTTP:
                return httpStatus == 408 || httpStatus == 429 || httpStatus >= 500;
            default:
                return false;
        }
    }

    /**
     * The status code's name.
     *
     * @return for example "TARN_ERPC"; "TARN_E" followed by the number for a
     *     code this version does not know
     */
    public String statusName() {
        return statusName(status);
    }

    /**
     * The name of a status code.
     *
     * @param status a status code
     * @return for example "TARN_ETRANSPORT" for -1
     */
    public static String statusName(int status) {
        if (status <= 0 && -status < NAMES.length) return NAMES[-status];
        return "TARN_E" + status;
    }

    /**
     * The status code's fixed text, as {@link Tarn#strerror(int)} gives it.
     *
     * @return for example "JSON-RPC error"
     */
    public String statusText() {
        return statusText;
    }

    /**
     * The HTTP status recorded with the failure.
     *
     * @return the status, or 0 when there was no HTTP response
     */
    public int httpStatus() {
        return httpStatus;
    }

    /**
     * The daemon's JSON-RPC error code.
     *
     * @return the code, or 0 when the failure was not a JSON-RPC error
     */
    public int rpcCode() {
        return rpcCode;
    }

    /**
     * The daemon's JSON-RPC error message, secret token masked.
     *
     * @return the message, or empty when the failure was not a JSON-RPC error
     */
    public String rpcMessage() {
        return rpcMessage;
    }

    /**
     * The library's one-line description of the failure, secret token masked.
     *
     * @return the text; may be empty
     */
    public String lastError() {
        return lastError;
    }

    @Override
    public String toString() {
        StringBuilder b = new StringBuilder("TarnException: ").append(statusName());
        b.append(" (").append(kind == Kind.CANCELLED ? "cancelled" : statusText).append(")");
        if (!lastError.isEmpty()) b.append(": ").append(lastError);
        if (httpStatus != 0) b.append(" [HTTP ").append(httpStatus).append("]");
        if (rpcCode != 0) b.append(" [JSON-RPC ").append(rpcCode).append(" ").append(rpcMessage).append("]");
        return b.toString();
    }

    static Kind kindOf(int status) {
        switch (status) {
            case ETRANSPORT:
                return Kind.TRANSPORT;
            case EHTTP:
                return Kind.HTTP;
            case ERPC:
                return Kind.RPC;
            case EPROTO:
                return Kind.PROTOCOL;
            case EAUTH:
                return Kind.AUTHENTICATION;
            case ENOTFOUND:
                return Kind.NOT_FOUND;
            case EREFUSED:
                return Kind.REFUSED;
            case ENOIO:
                return Kind.NO_TRANSPORT;
            case EINVAL:
                return Kind.INVALID_ARGUMENT;
            case ENOMEM:
                return Kind.OUT_OF_MEMORY;
            default:
                return Kind.UNKNOWN;
        }
    }

    // What a failed native call throws (called by the native side with the
    // diagnostics of that call, on the caller's thread once the library has
    // unwound): the java.lang.Error the transport threw during the call, as
    // itself, or this exception, of kind CANCELLED when a cancel ended the
    // post.
    static Throwable ofNative(int status, String statusText, int httpStatus, int rpcCode,
            String rpcMessage, String lastError) {
        Error error = GuardedTransport.takeError();
        if (error != null) return error;
        Kind kind = kindOf(status);
        if (GuardedTransport.takeCancelled() && status == ETRANSPORT) kind = Kind.CANCELLED;
        return new TarnException(status, kind, statusText, httpStatus, rpcCode, rpcMessage,
                lastError);
    }

    // A failure the binding finds itself, before or after the library call.
    static TarnException own(int status, String text) {
        return new TarnException(status, Native.nStrerror(status), 0, 0, "", text);
    }

    // The library refuses an empty argument without recording why; give the
    // exception a text of its own instead of whatever the diagnostics held.
    static TarnException argument(TarnException e, String name, String value) {
        if (e.status() == EINVAL && (value == null || value.isEmpty())) {
            return own(EINVAL, name + " is null or empty");
        }
        return e;
    }
}
