package org.tarn;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * The tarn library: drives an aria2 download daemon through its JSON-RPC
 * interface. Every method is static; the library keeps one process-wide
 * configuration (transport, endpoint, token, arming) and one set of
 * diagnostics.
 *
 * <p><b>Threading.</b> Every method may be called from any thread. Calls run
 * one at a time: a call waits while another thread's call is in progress, and
 * an operation that talks to the daemon holds that turn for the whole HTTP
 * exchange. So never call this class from an Android UI (main) thread: run the
 * operations on a background thread or executor. The transport is called on
 * the thread of the operation that needs it, and must not call back into this
 * class (such a call fails with {@link TarnException#EINVAL}).
 *
 * <p><b>Failures.</b> An operation that fails throws a {@link TarnException}
 * carrying the status code and the library's diagnostics of that call. Write
 * operations are refused ({@link TarnException#EREFUSED}) until
 * {@link #armWrites(boolean)}; shutting the daemon down needs
 * {@link #armShutdown(boolean)} too.
 *
 * <p><b>Texts.</b> Texts go to the library as UTF-8 and come back decoded
 * from UTF-8; a text argument must not contain the character U+0000
 * ({@link IllegalArgumentException}). Results of the daemon's methods are
 * returned as JSON texts for the application to parse, except listings, which
 * come back as {@link Task} objects.
 *
 * <p><b>Loading.</b> The class loads the native library {@code tarn_jni}
 * (which needs {@code libtarn}) with {@link System#loadLibrary(String)}, or
 * from the absolute path in the system property {@code org.tarn.library}
 * when that is set.
 */
public final class Tarn {
    static {
        String path = System.getProperty("org.tarn.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            // Older Android linkers do not resolve a library's dependencies
            // from the application's own folder: load libtarn first.
            try {
                System.loadLibrary("tarn");
            } catch (UnsatisfiedLinkError e) {
                // Found through libtarn_jni's own search path instead.
            }
            System.loadLibrary("tarn_jni");
        }
    }

    private Tarn() {}

    /** Where {@link #changePosition} counts the new position from. */
    public enum Origin {
        /** From the start of the queue. */
        SET,
        /** From the download's own position. */
        CUR,
        /** From the end of the queue. */
        END
    }

    // Operation numbers of the native dispatchers (the same in tarn_jni.cpp).
    private static final int GET_VERSION = 0, GET_SESSION_INFO = 1, GET_GLOBAL_STAT = 2,
            GET_GLOBAL_OPTION = 3, PAUSE_ALL = 4, FORCE_PAUSE_ALL = 5, UNPAUSE_ALL = 6,
            PURGE_DOWNLOAD_RESULT = 7, SAVE_SESSION = 8, SHUTDOWN = 9, FORCE_SHUTDOWN = 10;
    private static final int GET_URIS = 0, GET_FILES = 1, GET_OPTION = 2, GET_PEERS = 3,
            GET_SERVERS = 4, PAUSE = 5, FORCE_PAUSE = 6, UNPAUSE = 7, REMOVE = 8,
            FORCE_REMOVE = 9, REMOVE_DOWNLOAD_RESULT = 10;
    private static final int FIG_DOWNLOAD_SPEED = 0, FIG_UPLOAD_SPEED = 1, FIG_ACTIVE = 2,
            FIG_WAITING = 3, FIG_STOPPED = 4;
    private static final int LIST_ACTIVE = 0, LIST_WAITING = 1, LIST_STOPPED = 2,
            LIST_STATUS = 3;

    private static volatile List<String> optionKeys;

    // True on a thread while it runs the installed transport's post, whichever
    // thread that is (a Java caller's, or a native thread the binding
    // attached): a call into the library from there is refused at once
    // rather than waiting for the turn its own exchange holds.
    private static final ThreadLocal<Boolean> IN_TRANSPORT = new ThreadLocal<>();

    /** The application's transport, marked as running while it runs. */
    private static final class Guarded implements Transport {
        private final Transport inner;

        Guarded(Transport inner) {
            this.inner = inner;
        }

        @Override
        public Response post(String url, byte[] body, String contentType)
                throws java.io.IOException {
            IN_TRANSPORT.set(Boolean.TRUE);
            try {
                return inner.post(url, body, contentType);
            } finally {
                IN_TRANSPORT.remove();
            }
        }
    }

    // ------------------------------------------------------------------
    // Configuration

    /**
     * Installs the transport every operation sends its requests through,
     * replacing the one installed before (or the fake).
     *
     * @param transport the transport; null uninstalls it, after which
     *     operations fail with {@link TarnException#ENOIO}
     */
    public static void setTransport(Transport transport) {
        enterUnchecked();
        nSetTransport(transport != null ? new Guarded(transport) : null);
    }

    /**
     * Sets the daemon's JSON-RPC endpoint, for example
     * {@code "http://127.0.0.1:6800/jsonrpc"}.
     *
     * @param url "http://" or "https://" followed by ASCII letters, digits and
     *     {@code :/._-~} only (no query, user information or bracketed IPv6
     *     address), at most 2047 characters
     * @throws TarnException {@link TarnException#EINVAL} for any other text;
     *     the endpoint set before stays
     */
    public static void setEndpoint(String url) throws TarnException {
        enter();
        nSetEndpoint(utf8(url, "endpoint"));
    }

    /**
     * The configured endpoint.
     *
     * @return the URL, empty when none is set
     */
    public static String endpoint() {
        enterUnchecked();
        return nEndpoint();
    }

    /**
     * Sets the daemon's RPC secret, sent with every request. It is masked
     * with '*' in every text the library keeps.
     *
     * @param token the secret, at most 511 bytes as UTF-8; null or empty
     *     clears it
     * @throws TarnException {@link TarnException#EINVAL} when it is longer;
     *     the token set before stays
     */
    public static void setToken(String token) throws TarnException {
        enter();
        nSetToken(utf8(token, "token"));
    }

    /**
     * Seeds the request-id counter: the next request carries
     * (seed mod 2<sup>63</sup>) + 1.
     *
     * @param seed the seed, an unsigned 64-bit number
     */
    public static void setIdSeed(long seed) {
        enterUnchecked();
        nSetIdSeed(seed);
    }

    // ------------------------------------------------------------------
    // Diagnostics

    /**
     * The one-line text of the last failure, token masked. A failed
     * operation's {@link TarnException} carries the same text of its own.
     *
     * @return the text; empty after a successful exchange
     */
    public static String lastError() {
        enterUnchecked();
        return nLastError();
    }

    /**
     * The HTTP status recorded with the last failure.
     *
     * @return the status; 0 after a successful exchange
     */
    public static int lastHttpCode() {
        enterUnchecked();
        return nLastHttpCode();
    }

    /**
     * The JSON-RPC error code of the last failed exchange.
     *
     * @return the code; 0 when the last exchange was not a JSON-RPC error
     */
    public static int lastRpcErrorCode() {
        enterUnchecked();
        return nLastRpcCode();
    }

    /**
     * The JSON-RPC error message of the last failed exchange, token masked.
     *
     * @return the message; empty when the last exchange was not a JSON-RPC error
     */
    public static String lastRpcErrorMessage() {
        enterUnchecked();
        return nLastRpcMessage();
    }

    /**
     * The JSON text of the last result: the daemon's "result" value, or the
     * "error" value of a JSON-RPC error. The operations that return a result
     * return this same text.
     *
     * @return the JSON text; empty when there is none
     */
    public static String resultJson() {
        enterUnchecked();
        return nResultJson();
    }

    /**
     * The number of warnings recorded since the library was loaded; it keeps
     * counting past the 64 that {@link #warnings()} keeps.
     *
     * @return the count
     */
    public static int warningCount() {
        enterUnchecked();
        return nWarningCount();
    }

    /**
     * The last (up to) 64 warnings, oldest first.
     *
     * @return an unmodifiable list
     */
    public static List<String> warnings() {
        enterUnchecked();
        synchronized (Tarn.class) {
            int count = nWarningCount();
            int n = Math.min(count, 64);
            List<String> out = new ArrayList<>(n);
            for (int k = count - n; k < count; k++) out.add(nWarning(k % 64));
            return Collections.unmodifiableList(out);
        }
    }

    /**
     * The fixed text of a status code.
     *
     * @param status a status code
     * @return its text; "unknown error" for an unknown code
     */
    public static String strerror(int status) {
        return nStrerror(status);
    }

    /**
     * The native library's version.
     *
     * @return for example "1.0.1"
     */
    public static String version() {
        return nVersion();
    }

    // ------------------------------------------------------------------
    // Global queries

    /**
     * Asks the daemon for its version ("aria2.getVersion").
     *
     * @return the result JSON, an object with "version" and "enabledFeatures"
     * @throws TarnException when the exchange fails
     */
    public static String getVersion() throws TarnException {
        enter();
        return nOp0(GET_VERSION);
    }

    /**
     * Asks the daemon for its session ("aria2.getSessionInfo").
     *
     * @return the result JSON, an object with "sessionId"
     * @throws TarnException when the exchange fails
     */
    public static String getSessionInfo() throws TarnException {
        enter();
        return nOp0(GET_SESSION_INFO);
    }

    /**
     * Asks the daemon for its global statistics ("aria2.getGlobalStat").
     *
     * @return the result JSON, an object of decimal strings
     * @throws TarnException when the exchange fails
     */
    public static String getGlobalStat() throws TarnException {
        enter();
        return nOp0(GET_GLOBAL_STAT);
    }

    /**
     * The daemon's overall download speed (one "aria2.getGlobalStat").
     *
     * @return bytes per second
     * @throws TarnException when the exchange fails, or
     *     {@link TarnException#EPROTO} when the figure is missing or malformed
     */
    public static long globalDownloadSpeed() throws TarnException {
        enter();
        return nFigure(FIG_DOWNLOAD_SPEED);
    }

    /**
     * The daemon's overall upload speed (one "aria2.getGlobalStat").
     *
     * @return bytes per second
     * @throws TarnException as {@link #globalDownloadSpeed()}
     */
    public static long globalUploadSpeed() throws TarnException {
        enter();
        return nFigure(FIG_UPLOAD_SPEED);
    }

    /**
     * The number of active downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     */
    public static long globalActive() throws TarnException {
        enter();
        return nFigure(FIG_ACTIVE);
    }

    /**
     * The number of waiting downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     */
    public static long globalWaiting() throws TarnException {
        enter();
        return nFigure(FIG_WAITING);
    }

    /**
     * The number of stopped downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     */
    public static long globalStopped() throws TarnException {
        enter();
        return nFigure(FIG_STOPPED);
    }

    // ------------------------------------------------------------------
    // Listings

    /**
     * Lists the active downloads ("aria2.tellActive").
     *
     * @return the downloads in the daemon's order, as an unmodifiable list
     * @throws TarnException when the exchange fails, or
     *     {@link TarnException#ENOMEM} when the answer cannot be held
     */
    public static List<Task> tellActive() throws TarnException {
        enter();
        return tasks(nList(LIST_ACTIVE, 0, 0, null));
    }

    /**
     * Lists one page of the waiting downloads ("aria2.tellWaiting").
     *
     * @param offset the first position; below 0 counts as 0
     * @param num the page size; 0 or below asks for up to 100000
     * @return the downloads in queue order, as an unmodifiable list
     * @throws TarnException as {@link #tellActive()}
     */
    public static List<Task> tellWaiting(int offset, int num) throws TarnException {
        enter();
        return tasks(nList(LIST_WAITING, offset, num, null));
    }

    /**
     * Lists one page of the stopped downloads ("aria2.tellStopped").
     *
     * @param offset the first position; below 0 counts as 0
     * @param num the page size; 0 or below asks for up to 100000
     * @return the downloads, as an unmodifiable list
     * @throws TarnException as {@link #tellActive()}
     */
    public static List<Task> tellStopped(int offset, int num) throws TarnException {
        enter();
        return tasks(nList(LIST_STOPPED, offset, num, null));
    }

    /**
     * Reads one download ("aria2.tellStatus").
     *
     * @param gid the download's GID
     * @return the download
     * @throws TarnException {@link TarnException#ENOTFOUND} for an unknown
     *     GID, {@link TarnException#EINVAL} for a null or empty one, or the
     *     exchange's failure
     */
    public static Task tellStatus(String gid) throws TarnException {
        enter();
        try {
            List<Task> one = tasks(nList(LIST_STATUS, 0, 0, utf8(gid, "gid")));
            if (one.size() != 1) {
                throw new TarnException(TarnException.EPROTO, nStrerror(TarnException.EPROTO), 0,
                        0, "", "aria2.tellStatus answered " + one.size() + " downloads");
            }
            return one.get(0);
        } catch (TarnException e) {
            throw argument(e, "gid", gid);
        }
    }

    // ------------------------------------------------------------------
    // Per-download reads

    /**
     * The URIs of a download ("aria2.getUris").
     *
     * @param gid the download's GID
     * @return the result JSON, an array of {"uri","status"} objects
     * @throws TarnException {@link TarnException#ENOTFOUND} for an unknown
     *     GID, {@link TarnException#EINVAL} for a null or empty one, or the
     *     exchange's failure
     */
    public static String getUris(String gid) throws TarnException {
        return gidOp(GET_URIS, gid);
    }

    /**
     * The files of a download ("aria2.getFiles").
     *
     * @param gid the download's GID
     * @return the result JSON, an array of file objects
     * @throws TarnException as {@link #getUris(String)}
     */
    public static String getFiles(String gid) throws TarnException {
        return gidOp(GET_FILES, gid);
    }

    /**
     * The options of a download ("aria2.getOption").
     *
     * @param gid the download's GID
     * @return the result JSON, an object of option texts
     * @throws TarnException as {@link #getUris(String)}
     */
    public static String getOption(String gid) throws TarnException {
        return gidOp(GET_OPTION, gid);
    }

    /**
     * The peers of a BitTorrent download ("aria2.getPeers").
     *
     * @param gid the download's GID
     * @return the result JSON, an array of peer objects
     * @throws TarnException as {@link #getUris(String)}
     */
    public static String getPeers(String gid) throws TarnException {
        return gidOp(GET_PEERS, gid);
    }

    /**
     * The servers a download is connected to ("aria2.getServers").
     *
     * @param gid the download's GID
     * @return the result JSON, an array of per-file server lists
     * @throws TarnException as {@link #getUris(String)}
     */
    public static String getServers(String gid) throws TarnException {
        return gidOp(GET_SERVERS, gid);
    }

    /**
     * The daemon's global options ("aria2.getGlobalOption").
     *
     * @return the result JSON, an object of option texts
     * @throws TarnException when the exchange fails
     */
    public static String getGlobalOption() throws TarnException {
        enter();
        return nOp0(GET_GLOBAL_OPTION);
    }

    // ------------------------------------------------------------------
    // Write guard

    /**
     * Arms or disarms every operation that changes the daemon's state.
     * Disarming also disarms shutdown.
     *
     * @param on true to arm
     */
    public static void armWrites(boolean on) {
        enterUnchecked();
        nArmWrites(on);
    }

    /**
     * Whether writes are armed.
     *
     * @return true while armed
     */
    public static boolean writesArmed() {
        enterUnchecked();
        return nWritesArmed();
    }

    /**
     * Arms or disarms {@link #shutdown(boolean)}. Arming takes effect only
     * while writes are armed.
     *
     * @param on true to arm
     */
    public static void armShutdown(boolean on) {
        enterUnchecked();
        nArmShutdown(on);
    }

    /**
     * Whether shutdown is armed.
     *
     * @return true while armed
     */
    public static boolean shutdownArmed() {
        enterUnchecked();
        return nShutdownArmed();
    }

    // ------------------------------------------------------------------
    // Control (each needs writes armed)

    /**
     * Pauses a download ("aria2.pause", or "aria2.forcePause").
     *
     * @param gid the download's GID
     * @param force true to stop at once, without waiting for the daemon's
     *     clean-up (such as contacting trackers)
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a null or empty GID, or the
     *     exchange's failure
     */
    public static void pause(String gid, boolean force) throws TarnException {
        gidOp(force ? FORCE_PAUSE : PAUSE, gid);
    }

    /**
     * Pauses every download ("aria2.pauseAll", or "aria2.forcePauseAll").
     *
     * @param force true to stop at once
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, or the exchange's failure
     */
    public static void pauseAll(boolean force) throws TarnException {
        enter();
        nOp0(force ? FORCE_PAUSE_ALL : PAUSE_ALL);
    }

    /**
     * Resumes a paused download ("aria2.unpause").
     *
     * @param gid the download's GID
     * @throws TarnException as {@link #pause(String, boolean)}
     */
    public static void unpause(String gid) throws TarnException {
        gidOp(UNPAUSE, gid);
    }

    /**
     * Resumes every paused download ("aria2.unpauseAll").
     *
     * @throws TarnException as {@link #pauseAll(boolean)}
     */
    public static void unpauseAll() throws TarnException {
        enter();
        nOp0(UNPAUSE_ALL);
    }

    /**
     * Removes a download ("aria2.remove", or "aria2.forceRemove"); it then
     * shows in the stopped list as "removed".
     *
     * @param gid the download's GID
     * @param force true to remove at once
     * @throws TarnException as {@link #pause(String, boolean)}
     */
    public static void remove(String gid, boolean force) throws TarnException {
        gidOp(force ? FORCE_REMOVE : REMOVE, gid);
    }

    /**
     * Forgets a stopped download's result ("aria2.removeDownloadResult").
     *
     * @param gid the download's GID
     * @throws TarnException as {@link #pause(String, boolean)}
     */
    public static void removeDownloadResult(String gid) throws TarnException {
        gidOp(REMOVE_DOWNLOAD_RESULT, gid);
    }

    /**
     * Forgets every stopped download's result ("aria2.purgeDownloadResult").
     *
     * @throws TarnException as {@link #pauseAll(boolean)}
     */
    public static void purgeDownloadResult() throws TarnException {
        enter();
        nOp0(PURGE_DOWNLOAD_RESULT);
    }

    /**
     * Makes the daemon save its session file ("aria2.saveSession").
     *
     * @throws TarnException as {@link #pauseAll(boolean)}
     */
    public static void saveSession() throws TarnException {
        enter();
        nOp0(SAVE_SESSION);
    }

    /**
     * Shuts the daemon down ("aria2.shutdown", or "aria2.forceShutdown").
     * Needs both {@link #armWrites(boolean)} and {@link #armShutdown(boolean)}.
     *
     * @param force true to stop at once
     * @throws TarnException {@link TarnException#EREFUSED} unless writes and
     *     shutdown are armed, or the exchange's failure
     */
    public static void shutdown(boolean force) throws TarnException {
        enter();
        nOp0(force ? FORCE_SHUTDOWN : SHUTDOWN);
    }

    // ------------------------------------------------------------------
    // Option, position and URI changes (each needs writes armed)

    /**
     * Changes one option of a download ("aria2.changeOption"). The key is not
     * checked against {@link #optionKeys()}.
     *
     * @param gid the download's GID
     * @param key the option's name, such as "max-download-limit"
     * @param value its new value, sent as a JSON string
     * @throws TarnException {@link TarnException#EINVAL} for a null or empty
     *     GID (before the guard), {@link TarnException#EREFUSED} unless writes
     *     are armed, {@link TarnException#EINVAL} for a null or empty key or a
     *     null value, or the exchange's failure
     */
    public static void changeOption(String gid, String key, String value) throws TarnException {
        enter();
        if (gid == null) gid = "";
        try {
            nChangeOption(utf8(gid, "gid"), utf8(key, "key"), utf8(value, "value"));
        } catch (TarnException e) {
            throw argument(argument(e, "gid", gid), "key", key);
        }
    }

    /**
     * Changes one of the daemon's global options ("aria2.changeGlobalOption").
     *
     * @param key the option's name
     * @param value its new value, sent as a JSON string
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a null or empty key or a
     *     null value, or the exchange's failure
     */
    public static void changeGlobalOption(String key, String value) throws TarnException {
        enter();
        try {
            nChangeOption(null, utf8(key, "key"), utf8(value, "value"));
        } catch (TarnException e) {
            throw argument(e, "key", key);
        }
    }

    /**
     * Moves a download in the queue ("aria2.changePosition").
     *
     * @param gid the download's GID
     * @param pos the target position, counted from origin (may be negative)
     * @param origin where pos counts from
     * @return the download's new position
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a null or empty GID, or the
     *     exchange's failure
     */
    public static int changePosition(String gid, int pos, Origin origin) throws TarnException {
        enter();
        String result;
        try {
            result = nChangePosition(utf8(gid, "gid"), pos, origin.ordinal());
        } catch (TarnException e) {
            throw argument(e, "gid", gid);
        }
        try {
            return Integer.parseInt(result.trim());
        } catch (NumberFormatException e) {
            throw new TarnException(TarnException.EPROTO, nStrerror(TarnException.EPROTO), 0, 0,
                    "", "aria2.changePosition answered no position: " + result);
        }
    }

    /**
     * Adds one URI to the first file of a download ("aria2.changeUri").
     *
     * @param gid the download's GID
     * @param uri the URI to add
     * @param position where to insert it among that file's URIs (from 0); a
     *     negative value appends
     * @return the result JSON, [number deleted, number added]
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a null or empty GID or URI,
     *     or the exchange's failure
     */
    public static String changeUri(String gid, String uri, int position) throws TarnException {
        enter();
        try {
            return nChangeUri(utf8(gid, "gid"), utf8(uri, "uri"), position);
        } catch (TarnException e) {
            throw argument(argument(e, "gid", gid), "uri", uri);
        }
    }

    // ------------------------------------------------------------------
    // Adding downloads (each needs writes armed)

    /**
     * Adds a download of one URI ("aria2.addUri").
     *
     * @param uri the URI
     * @param dir the target directory on the daemon's machine, or null for the
     *     daemon's default
     * @param out the output file name, or null
     * @return the new download's GID
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a null or empty URI, or the
     *     exchange's failure
     */
    public static String addUri(String uri, String dir, String out) throws TarnException {
        enter();
        try {
            return gidOf(nAddUri(utf8(uri, "uri"), utf8(dir, "dir"), utf8(out, "out")));
        } catch (TarnException e) {
            throw argument(e, "uri", uri);
        }
    }

    /**
     * Adds a BitTorrent download from a torrent file's contents
     * ("aria2.addTorrent"). The daemon drops requests above its
     * --rpc-max-request-size (2 MiB by default), which then fail with
     * {@link TarnException#ETRANSPORT}.
     *
     * @param torrent the torrent file's bytes
     * @param dir the target directory, or null
     * @return the new download's GID
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for null or empty bytes, or the
     *     exchange's failure
     */
    public static String addTorrent(byte[] torrent, String dir) throws TarnException {
        enter();
        byte[] bytes = torrent != null ? torrent : new byte[0];
        try {
            return gidOf(nAddTorrent(bytes, utf8(dir, "dir")));
        } catch (TarnException e) {
            if (e.status() == TarnException.EINVAL && bytes.length == 0) {
                throw own(TarnException.EINVAL, "the torrent is empty");
            }
            throw e;
        }
    }

    /**
     * Adds a download from a magnet link ("aria2.addUri").
     *
     * @param link the link, starting with "magnet:?"
     * @param dir the target directory, or null
     * @return the new download's GID
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a link that does not start
     *     with "magnet:?", or the exchange's failure
     */
    public static String addMagnet(String link, String dir) throws TarnException {
        enter();
        try {
            return gidOf(nAddMagnet(utf8(link, "link"), utf8(dir, "dir")));
        } catch (TarnException e) {
            if (e.status() == TarnException.EINVAL && (link == null || !link.startsWith("magnet:?"))) {
                throw own(TarnException.EINVAL, "the link does not start with magnet:?");
            }
            throw e;
        }
    }

    // ------------------------------------------------------------------
    // One-request refresh, adding with options, any method

    /**
     * Refreshes everything a download screen shows, in one request in the
     * steady state (one "system.multicall" of the global figures, the three
     * listings, each asking only for the fields a {@link Task} holds, and
     * the session id), and reports what changed since the previous refresh.
     * Downloads of the previous refresh that a cut list could hide are
     * asked about in a second multicall, so that each gets its real event.
     *
     * @param waitingMax how many waiting downloads to list at most, 0 or more
     * @param stoppedMax how many stopped downloads to list at most, 0 or
     *     more (the newest results are listed first)
     * @return the figures, the downloads (active, then waiting, then
     *     stopped, newest first) and the events; the first refresh is the
     *     baseline and has none
     * @throws TarnException {@link TarnException#EINVAL} for a negative
     *     maximum, or the failure of the request or of any call inside it;
     *     the previous refresh then stays the baseline of the next events
     */
    public static Refresh refresh(int waitingMax, int stoppedMax) throws TarnException {
        enter();
        Object[] arrays = nRefresh(waitingMax, stoppedMax);
        Batch b = new Batch(arrays);
        List<Task> tasks = Task.read(b);
        int n = (int) b.number();
        List<Event> events = new ArrayList<>(n);
        Event.Kind[] kinds = Event.Kind.values();
        for (int i = 0; i < n; i++) {
            int k = (int) b.number();
            events.add(new Event(b.text(), kinds[Math.min(Math.max(k, 0), kinds.length - 1)]));
        }
        return new Refresh(tasks, Collections.unmodifiableList(events), (long[]) arrays[3]);
    }

    /**
     * Calls any daemon method, for what this class does not wrap. For
     * "aria2." methods the token is put first, as everywhere. Read methods
     * ("aria2.tell*", "aria2.get*", "system.listMethods",
     * "system.listNotifications") run unarmed; any other needs
     * {@link #armWrites(boolean)}, and "aria2.shutdown" or
     * "aria2.forceShutdown" also {@link #armShutdown(boolean)}. A
     * "system.multicall" is judged by the calls inside it.
     *
     * @param method a method name starting with "aria2." or "system."
     * @param paramsJson the method's parameters as a JSON array, without the
     *     token; null for none
     * @return the result JSON
     * @throws TarnException {@link TarnException#EINVAL} for another prefix
     *     or parameters that are not a JSON array (the last-error text says
     *     why), {@link TarnException#EREFUSED} for a write while unarmed, or
     *     the exchange's failure
     */
    public static String call(String method, String paramsJson) throws TarnException {
        enter();
        return nCall(utf8(method, "method"), utf8(paramsJson, "params"));
    }

    /**
     * Adds one download from one or more URIs of the same file (mirrors),
     * with options and a queue position ("aria2.addUri").
     *
     * @param uris the URIs, at least one, none empty
     * @param options the download's options, or null for none
     * @param position the queue position to insert at (from 0), or -1 to
     *     append
     * @return the new download's GID
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for no URIs, an empty one or a
     *     position below -1, or the exchange's failure
     */
    public static String addUris(List<String> uris, Options options, int position)
            throws TarnException {
        enter();
        byte[][] list = new byte[uris.size()][];
        for (int i = 0; i < list.length; i++) list[i] = utf8(uris.get(i), "uri");
        return gidOf(nAddUris(list, optionsArg(options), position));
    }

    /**
     * Adds a BitTorrent download from a torrent file's contents, with options
     * and a queue position ("aria2.addTorrent").
     *
     * @param torrent the torrent file's bytes
     * @param options the download's options, or null for none
     * @param position the queue position (from 0), or -1 to append
     * @return the new download's GID
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for empty bytes or a position
     *     below -1, or the exchange's failure
     */
    public static String addTorrent(byte[] torrent, Options options, int position)
            throws TarnException {
        enter();
        return gidOf(nAddOpts(false, torrent != null ? torrent : new byte[0],
                optionsArg(options), position));
    }

    /**
     * Adds the downloads a Metalink file describes, with options and a queue
     * position ("aria2.addMetalink").
     *
     * @param metalink the Metalink file's bytes
     * @param options the downloads' options, or null for none
     * @param position the queue position (from 0), or -1 to append
     * @return the new downloads' GIDs, as an unmodifiable list
     * @throws TarnException as {@link #addTorrent(byte[], Options, int)}
     */
    public static List<String> addMetalink(byte[] metalink, Options options, int position)
            throws TarnException {
        enter();
        String result = nAddOpts(true, metalink != null ? metalink : new byte[0],
                optionsArg(options), position);
        List<String> gids = new ArrayList<>();
        for (String part : result.replaceAll("[\\[\\]\\s]", "").split(",")) {
            if (!part.isEmpty()) gids.add(gidOf(part));
        }
        return Collections.unmodifiableList(gids);
    }

    // ------------------------------------------------------------------
    // Host handler

    /**
     * The host handler's validate operation: checks that the daemon the
     * settings name is reachable and accepts their token, through the
     * installed transport (or the fake). It uses a client of its own and
     * neither reads nor changes this class's endpoint, token or arming.
     *
     * @param settingsJson the settings, for example
     *     {@code {"Config":"{\"Url\":\"http://127.0.0.1:6800/jsonrpc\",\"Key\":\"s\"}"}}
     * @return the handler's status and its result or error JSON
     */
    public static HostResult hostValidate(String settingsJson) {
        enterUnchecked();
        int[] status = new int[1];
        String json = nHost(0, utf8(settingsJson, "settings"), null, status);
        return new HostResult(status[0], json);
    }

    /**
     * The host handler's download operation: adds the request's "Link" to
     * the daemon the settings name, as {@link #hostValidate} reaches it.
     *
     * @param settingsJson the settings
     * @param requestJson the download request, such as
     *     {@code {"Link":"https://example.org/file.iso"}}
     * @return the handler's status and its result or error JSON
     */
    public static HostResult hostDownload(String settingsJson, String requestJson) {
        enterUnchecked();
        int[] status = new int[1];
        String json = nHost(1, utf8(settingsJson, "settings"), utf8(requestJson, "request"),
                status);
        return new HostResult(status[0], json);
    }

    // ------------------------------------------------------------------
    // Option catalogue

    /**
     * The daemon option keys the library knows, in ascending order
     * ("all-proxy" ... "user-agent").
     *
     * @return an unmodifiable list of 109 keys
     */
    public static List<String> optionKeys() {
        List<String> keys = optionKeys;
        if (keys == null) {
            keys = Collections.unmodifiableList(Arrays.asList(nOptionKeys()));
            optionKeys = keys;
        }
        return keys;
    }

    // ------------------------------------------------------------------
    // The fake transport, for tests of applications

    /**
     * Installs the library's scripted fake transport in place of the
     * installed one. It answers from the routes of {@link #fakeRoute} and
     * records what it was sent. Installing it does not reset it.
     */
    public static void useFake() {
        enterUnchecked();
        nUseFake();
    }

    /** Drops every route of the fake and clears its counts and records. */
    public static void fakeReset() {
        enterUnchecked();
        nFakeReset();
    }

    /**
     * Adds or updates a route of the fake that answers with an HTTP response.
     * The first route (in insertion order) whose method is "*" or equals the
     * request's, and whose URL is null or equals the endpoint, answers. A
     * scripted {@code "id":1} is rewritten to the request's id.
     *
     * @param method a method such as "aria2.tellActive", or "*" for every one
     * @param url the endpoint it answers, or null for every endpoint
     * @param httpStatus the HTTP status to answer with
     * @param body the response body, such as
     *     {@code {"jsonrpc":"2.0","id":1,"result":"OK"}}; null counts as empty
     */
    public static void fakeRoute(String method, String url, int httpStatus, String body) {
        enterUnchecked();
        nFakeRoute(utf8(method, "method"), utf8(url, "url"), 0, httpStatus, utf8(body, "body"));
    }

    /**
     * Adds or updates a route of the fake that fails below HTTP, as a
     * transport does when the daemon is unreachable; matching as
     * {@link #fakeRoute}.
     *
     * @param method a method, or "*"
     * @param url the endpoint, or null
     * @param errorText the transport's error text
     */
    public static void fakeRouteFailure(String method, String url, String errorText) {
        enterUnchecked();
        nFakeRoute(utf8(method, "method"), utf8(url, "url"), 1, 0, utf8(errorText, "errorText"));
    }

    /**
     * The number of posts the fake received since its last reset.
     *
     * @return the count
     */
    public static int fakeCalls() {
        enterUnchecked();
        return nFakeCalls();
    }

    /**
     * The number of those posts whose method changes the daemon's state.
     *
     * @return the count
     */
    public static int fakeWriteCalls() {
        enterUnchecked();
        return nFakeWriteCalls();
    }

    /**
     * The method of the fake's last post.
     *
     * @return for example "aria2.addUri"; empty when none could be read
     */
    public static String fakeLastMethod() {
        enterUnchecked();
        return nFakeLastMethod();
    }

    /**
     * The body of the fake's last post (its first 1 MiB).
     *
     * @return the JSON-RPC request text
     */
    public static String fakeLastBody() {
        enterUnchecked();
        return nFakeLastBody();
    }

    /**
     * The content type of the fake's last post.
     *
     * @return the content type
     */
    public static String fakeLastContentType() {
        enterUnchecked();
        return nFakeLastContentType();
    }

    // ------------------------------------------------------------------
    // Helpers

    // A call made from inside the transport would run the library inside
    // its own exchange, or wait for the turn that exchange holds.
    private static boolean insideTransport() {
        return Thread.holdsLock(Tarn.class) || IN_TRANSPORT.get() != null;
    }

    private static void enter() throws TarnException {
        if (insideTransport()) {
            throw own(TarnException.EINVAL, "tarn was called from inside its transport");
        }
    }

    // The same rule for calls that cannot throw TarnException.
    private static void enterUnchecked() {
        if (insideTransport()) {
            throw new IllegalStateException("tarn was called from inside its transport");
        }
    }

    private static TarnException own(int status, String text) {
        return new TarnException(status, nStrerror(status), 0, 0, "", text);
    }

    // The library refuses an empty argument without recording why; give the
    // exception a text of its own instead of whatever the diagnostics held.
    private static TarnException argument(TarnException e, String name, String value) {
        if (e.status() == TarnException.EINVAL && (value == null || value.isEmpty())) {
            return own(TarnException.EINVAL, name + " is null or empty");
        }
        return e;
    }

    private static byte[] optionsArg(Options options) {
        return options == null ? null : utf8(options.toJson(), "options");
    }

    private static String gidOp(int op, String gid) throws TarnException {
        enter();
        try {
            return nOpGid(op, utf8(gid, "gid"));
        } catch (TarnException e) {
            throw argument(e, "gid", gid);
        }
    }

    private static List<Task> tasks(Object[] arrays) {
        return Task.read(new Batch(arrays));
    }

    // The GID out of a result that is a JSON string of hexadecimal digits.
    private static String gidOf(String result) {
        String r = result.trim();
        if (r.length() >= 2 && r.charAt(0) == '"' && r.charAt(r.length() - 1) == '"'
                && r.indexOf('\\') < 0) {
            return r.substring(1, r.length() - 1);
        }
        return r;
    }

    static byte[] utf8(String s, String what) {
        if (s == null) return null;
        if (s.indexOf('\0') >= 0) {
            throw new IllegalArgumentException(what + " contains the character U+0000");
        }
        return s.getBytes(StandardCharsets.UTF_8);
    }

    // The native side. Synchronized on the class: the library runs one call
    // at a time, and a listing's exchange and its copy happen in one turn.
    private static synchronized native String nOp0(int op) throws TarnException;
    private static synchronized native String nOpGid(int op, byte[] gid) throws TarnException;
    private static synchronized native long nFigure(int which) throws TarnException;
    private static synchronized native Object[] nList(int which, int offset, int num, byte[] gid)
            throws TarnException;
    private static synchronized native String nChangeOption(byte[] gid, byte[] key, byte[] value)
            throws TarnException;
    private static synchronized native String nChangePosition(byte[] gid, int pos, int how)
            throws TarnException;
    private static synchronized native String nChangeUri(byte[] gid, byte[] uri, int position)
            throws TarnException;
    private static synchronized native String nAddUri(byte[] uri, byte[] dir, byte[] out)
            throws TarnException;
    private static synchronized native String nAddMagnet(byte[] link, byte[] dir)
            throws TarnException;
    private static synchronized native String nAddTorrent(byte[] bytes, byte[] dir)
            throws TarnException;
    private static synchronized native void nSetTransport(Transport transport);
    private static synchronized native void nSetEndpoint(byte[] url) throws TarnException;
    private static synchronized native String nEndpoint();
    private static synchronized native void nSetToken(byte[] token) throws TarnException;
    private static synchronized native void nSetIdSeed(long seed);
    private static synchronized native String nLastError();
    private static synchronized native int nLastHttpCode();
    private static synchronized native int nLastRpcCode();
    private static synchronized native String nLastRpcMessage();
    private static synchronized native String nResultJson();
    private static synchronized native int nWarningCount();
    private static synchronized native String nWarning(int i);
    private static native String nStrerror(int code);
    private static native String nVersion();
    private static synchronized native void nArmWrites(boolean on);
    private static synchronized native boolean nWritesArmed();
    private static synchronized native void nArmShutdown(boolean on);
    private static synchronized native boolean nShutdownArmed();
    private static native String[] nOptionKeys();
    private static synchronized native void nUseFake();
    private static synchronized native Object[] nRefresh(int waitingMax, int stoppedMax)
            throws TarnException;
    private static synchronized native String nCall(byte[] method, byte[] params)
            throws TarnException;
    private static synchronized native String nAddUris(byte[][] uris, byte[] options,
            int position) throws TarnException;
    private static synchronized native String nAddOpts(boolean metalink, byte[] bytes,
            byte[] options, int position) throws TarnException;
    private static synchronized native String nHost(int op, byte[] settings, byte[] request,
            int[] status);
    private static synchronized native void nFakeReset();
    private static synchronized native void nFakeRoute(byte[] method, byte[] url, int mode,
            long httpStatus, byte[] text);
    private static synchronized native int nFakeCalls();
    private static synchronized native int nFakeWriteCalls();
    private static synchronized native String nFakeLastMethod();
    private static synchronized native String nFakeLastBody();
    private static synchronized native String nFakeLastContentType();
}
