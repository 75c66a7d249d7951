package org.tarn;

import static org.tarn.GuardedTransport.enter;
import static org.tarn.GuardedTransport.enterUnchecked;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/**
 * The tarn library: drives an aria2 download daemon through its JSON-RPC
 * interface. Every method is static; the library keeps one process-wide
 * configuration (transport, endpoint, token, arming) and one set of
 * diagnostics.
 *
 * <p><b>Threading.</b> Every method may be called from any thread. Calls run
 * one at a time: a call waits while another thread's call is in progress, and
 * an operation that talks to the daemon holds that turn for the whole HTTP
 * exchange. The configuration setters and getters ({@link #setEndpoint},
 * {@link #endpoint()}, {@link #setToken}, {@link #setIdSeed}, the arming
 * methods) and {@link #cancel()} are the exception: they never wait for an
 * exchange. So never call this class from an Android UI (main) thread: run the
 * operations on a background thread or executor. {@link #cancel()} ends the
 * exchange in progress from any thread. The transport is called on the
 * thread of the operation that needs it, and must not call back into this
 * class: such a call fails at once, with a {@link TarnException} of status
 * {@link TarnException#EINVAL} from the methods that declare it and with
 * {@link IllegalStateException} from the others.
 *
 * <p><b>Failures.</b> An operation that fails throws a {@link TarnException}
 * carrying the status code, its {@link TarnException#kind() kind} and the
 * library's diagnostics of that call; a {@link java.lang.Error} that the
 * transport threw reaches the caller as itself instead. Write
 * operations are refused ({@link TarnException#EREFUSED}) until
 * {@link #armWrites(boolean)}; shutting the daemon down needs
 * {@link #armShutdown(boolean)} too.
 *
 * <p><b>Texts.</b> Texts go to the library as UTF-8 and come back decoded
 * from UTF-8; a text argument must not contain the character U+0000
 * ({@link IllegalArgumentException}). Listings come back as {@link Task}
 * objects and the refresh as a {@link Refresh}, every text whole; the read
 * methods as immutable values ({@link #daemonVersion()}, {@link #files},
 * {@link #peers} and the others of their group), built by the library in the
 * same call, so that no JSON library is needed. The {@code get*} methods and
 * {@link #call} give the daemon's result as JSON text.
 *
 * <p><b>Loading.</b> The class loads the native library {@code tarn_jni}
 * (which needs {@code libtarn}) with {@link System#loadLibrary(String)}, or
 * from the absolute path in the system property {@code org.tarn.library}
 * when that is set.
 */
public final class Tarn {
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

    private static volatile List<String> optionKeys;

    // The transport installed last (null for the fake or none), for cancel,
    // which must not wait for the exchange it ends.
    private static volatile GuardedTransport installed;

    private static volatile TarnClient defaultClient;

    /**
     * The client the static methods act on, as a {@link TarnClient}: the
     * transport, endpoint, token and guard set here are its own. Its
     * {@link TarnClient#close()} does nothing.
     *
     * @return the default client
     */
    public static TarnClient defaultClient() {
        TarnClient c = defaultClient;
        if (c == null) {
            synchronized (Native.CONFIG) {
                c = defaultClient;
                if (c == null) defaultClient = c = TarnClient.makeDefault();
            }
        }
        return c;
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
        GuardedTransport guarded = transport != null ? new GuardedTransport(transport) : null;
        synchronized (Native.class) {
            Native.nSetTransport(guarded);
            installed = guarded;
        }
    }

    /**
     * Cancels the exchange in progress on any thread, without waiting for
     * it: the installed transport's {@link Transport#cancel()} ends its
     * post, and the call fails with a {@link TarnException} of kind
     * {@link TarnException.Kind#CANCELLED}. Calls made after it run
     * normally. Does nothing when no exchange runs, nor for a call whose
     * post has not begun yet (it runs normally), nor for a transport that
     * cannot cancel (the call then ends by the transport's own time-outs).
     */
    public static void cancel() {
        GuardedTransport t = installed;
        if (t != null) t.cancel();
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
        synchronized (Native.CONFIG) {
            Native.nSetEndpoint(utf8(url, "endpoint"));
        }
    }

    /**
     * The configured endpoint.
     *
     * @return the URL, empty when none is set
     */
    public static String endpoint() {
        enterUnchecked();
        synchronized (Native.CONFIG) {
            return Native.nEndpoint();
        }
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
        synchronized (Native.CONFIG) {
            Native.nSetToken(utf8(token, "token"));
        }
    }

    /**
     * Seeds the request-id counter: the next request carries
     * (seed mod 2<sup>63</sup>) + 1.
     *
     * @param seed the seed, an unsigned 64-bit number
     */
    public static void setIdSeed(long seed) {
        enterUnchecked();
        synchronized (Native.CONFIG) {
            Native.nSetIdSeed(seed);
        }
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
        return Native.nLastError();
    }

    /**
     * The HTTP status recorded with the last failure.
     *
     * @return the status; 0 after a successful exchange
     */
    public static int lastHttpCode() {
        enterUnchecked();
        return Native.nLastHttpCode();
    }

    /**
     * The JSON-RPC error code of the last failed exchange.
     *
     * @return the code; 0 when the last exchange was not a JSON-RPC error
     */
    public static int lastRpcErrorCode() {
        enterUnchecked();
        return Native.nLastRpcCode();
    }

    /**
     * The JSON-RPC error message of the last failed exchange, token masked.
     *
     * @return the message; empty when the last exchange was not a JSON-RPC error
     */
    public static String lastRpcErrorMessage() {
        enterUnchecked();
        return Native.nLastRpcMessage();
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
        return Native.nResultJson();
    }

    /**
     * The number of warnings recorded since the library was loaded; it keeps
     * counting past the 64 that {@link #warnings()} keeps.
     *
     * @return the count
     */
    public static int warningCount() {
        enterUnchecked();
        return Native.nWarningCount();
    }

    /**
     * The last (up to) 64 warnings, oldest first.
     *
     * @return an unmodifiable list
     */
    public static List<String> warnings() {
        enterUnchecked();
        synchronized (Native.class) {
            int count = Native.nWarningCount();
            int n = Math.min(count, 64);
            List<String> out = new ArrayList<>(n);
            for (int k = count - n; k < count; k++) out.add(Native.nWarning(k % 64));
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
        return Native.nStrerror(status);
    }

    /**
     * The native library's version.
     *
     * @return "MAJOR.MINOR.PATCH", the release of the loaded library, as
     *     {@code tarn_version()} gives it
     */
    public static String version() {
        return Native.nVersion();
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
        return Native.nOp0(Native.GET_VERSION);
    }

    /**
     * Asks the daemon for its session ("aria2.getSessionInfo").
     *
     * @return the result JSON, an object with "sessionId"
     * @throws TarnException when the exchange fails
     */
    public static String getSessionInfo() throws TarnException {
        enter();
        return Native.nOp0(Native.GET_SESSION_INFO);
    }

    /**
     * Asks the daemon for its global statistics ("aria2.getGlobalStat").
     *
     * @return the result JSON, an object of decimal strings
     * @throws TarnException when the exchange fails
     */
    public static String getGlobalStat() throws TarnException {
        enter();
        return Native.nOp0(Native.GET_GLOBAL_STAT);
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
        return Native.nFigure(Native.FIG_DOWNLOAD_SPEED);
    }

    /**
     * The daemon's overall upload speed (one "aria2.getGlobalStat").
     *
     * @return bytes per second
     * @throws TarnException as {@link #globalDownloadSpeed()}
     */
    public static long globalUploadSpeed() throws TarnException {
        enter();
        return Native.nFigure(Native.FIG_UPLOAD_SPEED);
    }

    /**
     * The number of active downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     */
    public static long globalActive() throws TarnException {
        enter();
        return Native.nFigure(Native.FIG_ACTIVE);
    }

    /**
     * The number of waiting downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     */
    public static long globalWaiting() throws TarnException {
        enter();
        return Native.nFigure(Native.FIG_WAITING);
    }

    /**
     * The number of stopped downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     */
    public static long globalStopped() throws TarnException {
        enter();
        return Native.nFigure(Native.FIG_STOPPED);
    }

    // ------------------------------------------------------------------
    // Listings: through the default client's snapshots, so that a Task
    // from here is the one a TarnClient gives (upload length, seeders, info
    // hash, the family GIDs and each file's completed length included). The
    // request is the same; a negative offset still counts as 0 here.

    /**
     * Lists the active downloads ("aria2.tellActive").
     *
     * @return the downloads in the daemon's order, as an unmodifiable list
     * @throws TarnException when the exchange fails, or
     *     {@link TarnException#ENOMEM} when the answer cannot be held
     */
    public static List<Task> tellActive() throws TarnException {
        enter();
        return defaultClient().tellActive();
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
        return defaultClient().tellWaiting(Math.max(offset, 0), num);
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
        return defaultClient().tellStopped(Math.max(offset, 0), num);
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
            return defaultClient().tellStatus(gid);
        } catch (TarnException e) {
            throw TarnException.argument(e, "gid", gid);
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
        return gidOp(Native.GET_URIS, gid);
    }

    /**
     * The files of a download ("aria2.getFiles").
     *
     * @param gid the download's GID
     * @return the result JSON, an array of file objects
     * @throws TarnException as {@link #getUris(String)}
     */
    public static String getFiles(String gid) throws TarnException {
        return gidOp(Native.GET_FILES, gid);
    }

    /**
     * The options of a download ("aria2.getOption").
     *
     * @param gid the download's GID
     * @return the result JSON, an object of option texts
     * @throws TarnException as {@link #getUris(String)}
     */
    public static String getOption(String gid) throws TarnException {
        return gidOp(Native.GET_OPTION, gid);
    }

    /**
     * The peers of a BitTorrent download ("aria2.getPeers").
     *
     * @param gid the download's GID
     * @return the result JSON, an array of peer objects
     * @throws TarnException as {@link #getUris(String)}
     */
    public static String getPeers(String gid) throws TarnException {
        return gidOp(Native.GET_PEERS, gid);
    }

    /**
     * The servers a download is connected to ("aria2.getServers").
     *
     * @param gid the download's GID
     * @return the result JSON, an array of per-file server lists
     * @throws TarnException as {@link #getUris(String)}
     */
    public static String getServers(String gid) throws TarnException {
        return gidOp(Native.GET_SERVERS, gid);
    }

    /**
     * The daemon's global options ("aria2.getGlobalOption").
     *
     * @return the result JSON, an object of option texts
     * @throws TarnException when the exchange fails
     */
    public static String getGlobalOption() throws TarnException {
        enter();
        return Native.nOp0(Native.GET_GLOBAL_OPTION);
    }

    // ------------------------------------------------------------------
    // Typed reads: the same methods, their results as immutable values built
    // by the library in the same call, so that no JSON library is needed

    /**
     * The daemon's version and features ("aria2.getVersion").
     *
     * @return the version
     * @throws TarnException when the exchange fails, or
     *     {@link TarnException#EPROTO} when the result is not an object
     */
    public static DaemonVersion daemonVersion() throws TarnException {
        enter();
        return Values.version(value(Native.VALUE_VERSION, null));
    }

    /**
     * The daemon's session ("aria2.getSessionInfo").
     *
     * @return the session
     * @throws TarnException as {@link #daemonVersion()}
     */
    public static SessionInfo sessionInfo() throws TarnException {
        enter();
        return Values.session(value(Native.VALUE_SESSION_INFO, null));
    }

    /**
     * The daemon's global figures ("aria2.getGlobalStat").
     *
     * @return the figures
     * @throws TarnException as {@link #daemonVersion()}
     */
    public static GlobalStat globalStat() throws TarnException {
        enter();
        return Values.stat(value(Native.VALUE_GLOBAL_STAT, null));
    }

    /**
     * The daemon's global options ("aria2.getGlobalOption").
     *
     * @return option name to value, in the daemon's order, unmodifiable
     * @throws TarnException as {@link #daemonVersion()}
     */
    public static Map<String, String> globalOptions() throws TarnException {
        enter();
        return Values.options(value(Native.VALUE_GLOBAL_OPTION, null));
    }

    /**
     * A download's options ("aria2.getOption").
     *
     * @param gid the download's GID
     * @return option name to value, in the daemon's order, unmodifiable
     * @throws TarnException as {@link #getUris(String)}, or
     *     {@link TarnException#EPROTO} when the result is not an object
     */
    public static Map<String, String> options(String gid) throws TarnException {
        return Values.options(gidValue(Native.VALUE_OPTION, gid));
    }

    /**
     * A download's URIs ("aria2.getUris").
     *
     * @param gid the download's GID
     * @return the URIs, unmodifiable
     * @throws TarnException as {@link #getUris(String)}, or
     *     {@link TarnException#EPROTO} when the result is not an array
     */
    public static List<UriInfo> uris(String gid) throws TarnException {
        return Values.uris(gidValue(Native.VALUE_URIS, gid));
    }

    /**
     * A download's files with their URIs ("aria2.getFiles").
     *
     * @param gid the download's GID
     * @return the files, unmodifiable
     * @throws TarnException as {@link #uris(String)}
     */
    public static List<FileInfo> files(String gid) throws TarnException {
        return Values.files(gidValue(Native.VALUE_FILES, gid));
    }

    /**
     * A BitTorrent download's peers ("aria2.getPeers").
     *
     * @param gid the download's GID
     * @return the peers, unmodifiable
     * @throws TarnException as {@link #uris(String)}
     */
    public static List<Peer> peers(String gid) throws TarnException {
        return Values.peers(gidValue(Native.VALUE_PEERS, gid));
    }

    /**
     * The servers a download's files are fetched from ("aria2.getServers"),
     * every file's together.
     *
     * @param gid the download's GID
     * @return the servers, unmodifiable
     * @throws TarnException as {@link #uris(String)}
     */
    public static List<ServerInfo> servers(String gid) throws TarnException {
        return Values.servers(gidValue(Native.VALUE_SERVERS, gid));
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
        synchronized (Native.CONFIG) {
            Native.nArmWrites(on);
        }
    }

    /**
     * Whether writes are armed.
     *
     * @return true while armed
     */
    public static boolean writesArmed() {
        enterUnchecked();
        synchronized (Native.CONFIG) {
            return Native.nWritesArmed();
        }
    }

    /**
     * Arms or disarms {@link #shutdown(boolean)}. Arming takes effect only
     * while writes are armed.
     *
     * @param on true to arm
     */
    public static void armShutdown(boolean on) {
        enterUnchecked();
        synchronized (Native.CONFIG) {
            Native.nArmShutdown(on);
        }
    }

    /**
     * Whether shutdown is armed.
     *
     * @return true while armed
     */
    public static boolean shutdownArmed() {
        enterUnchecked();
        synchronized (Native.CONFIG) {
            return Native.nShutdownArmed();
        }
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
        gidOp(force ? Native.FORCE_PAUSE : Native.PAUSE, gid);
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
        Native.nOp0(force ? Native.FORCE_PAUSE_ALL : Native.PAUSE_ALL);
    }

    /**
     * Resumes a paused download ("aria2.unpause").
     *
     * @param gid the download's GID
     * @throws TarnException as {@link #pause(String, boolean)}
     */
    public static void unpause(String gid) throws TarnException {
        gidOp(Native.UNPAUSE, gid);
    }

    /**
     * Resumes every paused download ("aria2.unpauseAll").
     *
     * @throws TarnException as {@link #pauseAll(boolean)}
     */
    public static void unpauseAll() throws TarnException {
        enter();
        Native.nOp0(Native.UNPAUSE_ALL);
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
        gidOp(force ? Native.FORCE_REMOVE : Native.REMOVE, gid);
    }

    /**
     * Forgets a stopped download's result ("aria2.removeDownloadResult").
     *
     * @param gid the download's GID
     * @throws TarnException as {@link #pause(String, boolean)}
     */
    public static void removeDownloadResult(String gid) throws TarnException {
        gidOp(Native.REMOVE_DOWNLOAD_RESULT, gid);
    }

    /**
     * Forgets every stopped download's result ("aria2.purgeDownloadResult").
     *
     * @throws TarnException as {@link #pauseAll(boolean)}
     */
    public static void purgeDownloadResult() throws TarnException {
        enter();
        Native.nOp0(Native.PURGE_DOWNLOAD_RESULT);
    }

    /**
     * Makes the daemon save its session file ("aria2.saveSession").
     *
     * @throws TarnException as {@link #pauseAll(boolean)}
     */
    public static void saveSession() throws TarnException {
        enter();
        Native.nOp0(Native.SAVE_SESSION);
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
        Native.nOp0(force ? Native.FORCE_SHUTDOWN : Native.SHUTDOWN);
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
            Native.nChangeOption(utf8(gid, "gid"), utf8(key, "key"), utf8(value, "value"));
        } catch (TarnException e) {
            throw TarnException.argument(TarnException.argument(e, "gid", gid), "key", key);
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
            Native.nChangeOption(null, utf8(key, "key"), utf8(value, "value"));
        } catch (TarnException e) {
            throw TarnException.argument(e, "key", key);
        }
    }

    // A null origin: refused before anything is sent, whatever the guard
    // (there is no default to send).
    static TarnException nullOrigin() {
        return TarnException.own(TarnException.EINVAL, "origin: null");
    }

    /**
     * Moves a download in the queue ("aria2.changePosition").
     *
     * @param gid the download's GID
     * @param pos the target position, counted from origin (may be negative)
     * @param origin where pos counts from
     * @return the download's new position
     * @throws TarnException {@link TarnException#EINVAL} for a null origin
     *     (nothing is sent), {@link TarnException#EREFUSED} unless writes
     *     are armed, {@link TarnException#EINVAL} for a null or empty GID, or
     *     the exchange's failure
     */
    public static int changePosition(String gid, int pos, Origin origin) throws TarnException {
        if (origin == null) throw nullOrigin();
        enter();
        String result;
        try {
            result = Native.nChangePosition(utf8(gid, "gid"), pos, origin.ordinal());
        } catch (TarnException e) {
            throw TarnException.argument(e, "gid", gid);
        }
        try {
            return Integer.parseInt(result.trim());
        } catch (NumberFormatException e) {
            throw TarnException.own(TarnException.EPROTO,
                        "aria2.changePosition answered no position: " + result);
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
            return Native.nChangeUri(utf8(gid, "gid"), utf8(uri, "uri"), position);
        } catch (TarnException e) {
            throw TarnException.argument(TarnException.argument(e, "gid", gid), "uri", uri);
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
            return gidOf(Native.nAddUri(utf8(uri, "uri"), utf8(dir, "dir"), utf8(out, "out")));
        } catch (TarnException e) {
            throw TarnException.argument(e, "uri", uri);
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
            return gidOf(Native.nAddTorrent(bytes, utf8(dir, "dir")));
        } catch (TarnException e) {
            if (e.status() == TarnException.EINVAL && bytes.length == 0) {
                throw TarnException.own(TarnException.EINVAL, "the torrent is empty");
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
            return gidOf(Native.nAddMagnet(utf8(link, "link"), utf8(dir, "dir")));
        } catch (TarnException e) {
            if (e.status() == TarnException.EINVAL && (link == null || !link.startsWith("magnet:?"))) {
                throw TarnException.own(TarnException.EINVAL, "the link does not start with magnet:?");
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
     * <p>It is {@link #defaultClient()}'s {@link TarnClient#refresh refresh}
     * (the library's 1.2 refresh of its default client): its tasks carry
     * every field and every text whole, as {@link #tellStatus} gives them,
     * and its event baseline is the default client's, which
     * {@code Tarn.defaultClient().refresh} and its watches share, and which
     * is not the one of the C library's 1.1 {@code tarn_refresh}.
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
        return defaultClient().refresh(waitingMax, stoppedMax);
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
        return Native.nCall(utf8(method, "method"), utf8(paramsJson, "params"));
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
        return gidOf(Native.nAddUris(list, optionsArg(options), position));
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
        return gidOf(Native.nAddOpts(false, torrent != null ? torrent : new byte[0],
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
        return gidsOf(Native.nAddOpts(true, metalink != null ? metalink : new byte[0],
                optionsArg(options), position));
    }

    // The GIDs of a result that is a JSON array of them.
    static List<String> gidsOf(String result) {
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
        String json = Native.nHost(0, utf8(settingsJson, "settings"), null, status);
        rethrowTransportError();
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
        String json = Native.nHost(1, utf8(settingsJson, "settings"), utf8(requestJson, "request"),
                status);
        rethrowTransportError();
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
            keys = Collections.unmodifiableList(Arrays.asList(Native.nOptionKeys()));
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
        synchronized (Native.class) {
            Native.nUseFake();
            installed = null;
        }
    }

    /** Drops every route of the fake and clears its counts and records. */
    public static void fakeReset() {
        enterUnchecked();
        Native.nFakeReset();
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
        Native.nFakeRoute(utf8(method, "method"), utf8(url, "url"), 0, httpStatus, utf8(body, "body"));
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
        Native.nFakeRoute(utf8(method, "method"), utf8(url, "url"), 1, 0, utf8(errorText, "errorText"));
    }

    /**
     * The number of posts the fake received since its last reset.
     *
     * @return the count
     */
    public static int fakeCalls() {
        enterUnchecked();
        return Native.nFakeCalls();
    }

    /**
     * The number of those posts whose method changes the daemon's state.
     *
     * @return the count
     */
    public static int fakeWriteCalls() {
        enterUnchecked();
        return Native.nFakeWriteCalls();
    }

    /**
     * The method of the fake's last post.
     *
     * @return for example "aria2.addUri"; empty when none could be read
     */
    public static String fakeLastMethod() {
        enterUnchecked();
        return Native.nFakeLastMethod();
    }

    /**
     * The body of the fake's last post (its first 1 MiB).
     *
     * @return the JSON-RPC request text
     */
    public static String fakeLastBody() {
        enterUnchecked();
        return Native.nFakeLastBody();
    }

    /**
     * The content type of the fake's last post.
     *
     * @return the content type
     */
    public static String fakeLastContentType() {
        enterUnchecked();
        return Native.nFakeLastContentType();
    }

    // ------------------------------------------------------------------
    // Helpers

    // The host handler reports a failed post in its result: an Error the
    // transport threw is rethrown here, once the native call has returned.
    private static void rethrowTransportError() {
        Error e = GuardedTransport.takeError();
        if (e != null) throw e;
    }

    private static Batch value(int op, byte[] gid) throws TarnException {
        return new Batch(Native.nValue(op, gid));
    }

    private static Batch gidValue(int op, String gid) throws TarnException {
        enter();
        try {
            return value(op, utf8(gid, "gid"));
        } catch (TarnException e) {
            throw TarnException.argument(e, "gid", gid);
        }
    }

    private static byte[] optionsArg(Options options) {
        return options == null ? null : utf8(options.toJson(), "options");
    }

    private static String gidOp(int op, String gid) throws TarnException {
        enter();
        try {
            return Native.nOpGid(op, utf8(gid, "gid"));
        } catch (TarnException e) {
            throw TarnException.argument(e, "gid", gid);
        }
    }

    // The GID out of a result that is a JSON string of hexadecimal digits.
    static String gidOf(String result) {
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
}
