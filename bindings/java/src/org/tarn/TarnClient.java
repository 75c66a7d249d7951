package org.tarn;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Executor;

/**
 * One client of one daemon: its own transport, endpoint, token, write guard,
 * diagnostics and event baseline (a client of the library's version 1.2).
 * Several clients work in parallel from several threads; the calls of one
 * client run one at a time. The configuration setters and {@link #cancel()}
 * never wait for an exchange.
 *
 * <p>{@link #close()} cancels the exchange in progress, waits for it to end,
 * releases the client and is idempotent; {@link #closeAsync()} does the same
 * without waiting. Any call after either throws
 * {@link IllegalStateException}.
 * {@link Tarn#defaultClient()} is the client of the static {@link Tarn}
 * methods, which its {@code close()} leaves alone.
 *
 * <pre>{@code
 * try (TarnClient nas = TarnClient.builder()
 *         .transport(new UrlConnectionTransport(10_000))
 *         .endpoint("http://192.0.2.7:6800/jsonrpc").token(secret).build()) {
 *     for (Task t : nas.tellActive()) show(t);
 * }
 * }</pre>
 */
public final class TarnClient implements AutoCloseable {
    /** Collects a client's configuration. */
    public static final class Builder {
        private Transport transport;
        private String endpoint;
        private String token;
        private boolean armWrites;
        private boolean armShutdown;
        private PushSource push;
        private byte[] baseline;

        private Builder() {}

        /**
         * What an earlier client of the same daemon had told, as its
         * {@link TarnClient#baseline()} gave it (kept across the app's
         * restart, e.g. Base64 in SharedPreferences): the new client's first
         * refresh tells, once, what changed meanwhile. Set the
         * {@link #endpoint endpoint} too: the bytes are taken for the
         * endpoint they were saved against only.
         *
         * @param bytes the saved bytes (copied); null for none
         * @return this builder
         */
        public Builder baseline(byte[] bytes) {
            baseline = bytes != null ? bytes.clone() : null;
            return this;
        }

        /**
         * Where {@link TarnClient#watch watches} take the daemon's pushed
         * notifications from: a WebSocket at the endpoint's host, port and
         * path ({@code ws://} for {@code http://}, {@code wss://} for
         * {@code https://}).
         *
         * @param source the push source; null for none (watches then poll)
         * @return this builder
         */
        public Builder push(PushSource source) {
            push = source;
            return this;
        }

        /**
         * The transport the client posts through.
         *
         * @param t the transport; null for none (calls then fail with
         *     {@link TarnException#ENOIO})
         * @return this builder
         */
        public Builder transport(Transport t) {
            transport = t;
            return this;
        }

        /**
         * The daemon's endpoint, as {@link Tarn#setEndpoint(String)} takes it.
         *
         * @param url the endpoint
         * @return this builder
         */
        public Builder endpoint(String url) {
            endpoint = url;
            return this;
        }

        /**
         * The daemon's secret token.
         *
         * @param secret the token, at most 511 bytes as UTF-8
         * @return this builder
         */
        public Builder token(String secret) {
            token = secret;
            return this;
        }

        /**
         * Whether writes (and shutdown) start armed.
         *
         * @param writes arm the writes
         * @param shutdown arm shutdown too (takes effect with writes only)
         * @return this builder
         */
        public Builder arm(boolean writes, boolean shutdown) {
            armWrites = writes;
            armShutdown = shutdown;
            return this;
        }

        /**
         * Makes the client.
         *
         * @return the client
         * @throws TarnException {@link TarnException#EINVAL} for an endpoint
         *     or token the library refuses, or a {@link #baseline baseline}
         *     of another endpoint, another format version or damaged (its
         *     message says which); nothing is left open then
         */
        public TarnClient build() throws TarnException {
            TarnClient c = new TarnClient(Native.nClientNew(false), false);
            c.push = push;
            try {
                c.setTransport(transport);
                if (endpoint != null) c.setEndpoint(endpoint);
                if (token != null) c.setToken(token);
                c.armWrites(armWrites);
                c.armShutdown(armShutdown);
                if (baseline != null) c.run(h -> {
                    Native.nClientRestore(h, baseline);
                    return null;
                });
            } catch (TarnException | RuntimeException e) {
                c.close();
                throw e;
            }
            return c;
        }
    }

    private final boolean isDefault;
    // Orders this client's calls with the reading of their diagnostics; the
    // default client shares the static Tarn's lock.
    private final Object turn;
    private volatile long handle;
    private volatile boolean closed;
    private volatile GuardedTransport guarded;
    private volatile String endpoint = "";
    private volatile boolean writesArmed;
    private volatile boolean shutdownArmed;
    private volatile PushSource push;
    // Keeps the setters and feed, which never wait for an exchange, off a
    // released handle: each checks and uses the handle under it, and close()
    // releases the handle under it. Held only for a native call that does not
    // post, so nothing waits on it for long.
    private final Object life = new Object();
    private int calls; // under life: the calls begun and not yet ended
    private final List<Watch> watches = new ArrayList<>(); // under watches

    private TarnClient(long handle, boolean isDefault) {
        this.handle = handle;
        this.isDefault = isDefault;
        this.turn = isDefault ? Native.class : new Object();
    }

    static TarnClient makeDefault() {
        return new TarnClient(Native.nClientNew(true), true);
    }

    /**
     * A builder of a new client.
     *
     * @return the builder
     */
    public static Builder builder() {
        return new Builder();
    }

    private long open() {
        long h = handle;
        if (closed || h == 0) throw new IllegalStateException("the TarnClient is closed");
        return h;
    }

    // Installs the client's transport (the default client's is Tarn's).
    private void setTransport(Transport t) {
        GuardedTransport g = t != null ? new GuardedTransport(t) : null;
        synchronized (turn) {
            Native.nClientSetTransport(open(), g);
            guarded = g;
        }
    }

    /**
     * Sets the daemon's endpoint; never waits for an exchange.
     *
     * @param url as {@link Tarn#setEndpoint(String)} takes it
     * @throws TarnException {@link TarnException#EINVAL} for any other
     *     text; the endpoint set before stays
     * @throws IllegalStateException after {@link #close()}
     */
    public void setEndpoint(String url) throws TarnException {
        byte[] text = Tarn.utf8(url, "endpoint");
        synchronized (life) {
            Native.nClientSetEndpoint(open(), text);
            endpoint = url == null ? "" : url;
        }
    }

    /**
     * The endpoint set last through this object; never waits.
     *
     * @return the URL, empty when none was set
     */
    public String endpoint() {
        return endpoint;
    }

    /**
     * Sets the daemon's secret token; never waits for an exchange.
     *
     * @param token the token, at most 511 bytes as UTF-8; null or empty
     *     clears it
     * @throws TarnException {@link TarnException#EINVAL} when longer
     * @throws IllegalStateException after {@link #close()}
     */
    public void setToken(String token) throws TarnException {
        byte[] text = Tarn.utf8(token, "token");
        synchronized (life) {
            Native.nClientSetToken(open(), text);
        }
    }

    /**
     * Arms or disarms this client's writes; disarming disarms shutdown too.
     *
     * @param on true to arm
     * @throws IllegalStateException after {@link #close()}
     */
    public void armWrites(boolean on) {
        synchronized (life) {
            Native.nClientArm(open(), false, on);
            writesArmed = on;
            if (!on) shutdownArmed = false;
        }
    }

    /**
     * Whether this client's writes are armed; never waits.
     *
     * @return true while armed
     */
    public boolean writesArmed() {
        return writesArmed;
    }

    /**
     * Arms or disarms shutdown; it takes effect only while writes are armed.
     *
     * @param on true to arm
     * @throws IllegalStateException after {@link #close()}
     */
    public void armShutdown(boolean on) {
        synchronized (life) {
            Native.nClientArm(open(), true, on);
            shutdownArmed = on;
        }
    }

    /**
     * Whether shutdown is armed; never waits.
     *
     * @return true while armed
     */
    public boolean shutdownArmed() {
        return shutdownArmed;
    }

    // One native operation on the handle, in this client's turn. The call is
    // counted from before it waits for the turn to after its native method
    // has returned: close() releases the handle only once no call is counted,
    // so a close from inside a running call (its transport, a listener run on
    // the calling thread) leaves the release to that call's end.
    private interface Op<T> {
        T run(long handle) throws TarnException;
    }

    private <T> T run(Op<T> op) throws TarnException {
        synchronized (life) {
            open();
            calls++;
        }
        try {
            synchronized (turn) {
                return op.run(open());
            }
        } finally {
            synchronized (life) {
                if (--calls == 0 && closed) release();
            }
        }
    }

    // Under life, with no call counted.
    private void release() {
        long h = handle;
        if (h == 0) return;
        handle = 0;
        Native.nClientFree(h);
        life.notifyAll();
    }

    // Whether the native client has been released (for the tests).
    boolean released() {
        return handle == 0;
    }

    private void enter() throws TarnException {
        if (Thread.holdsLock(turn) || GuardedTransport.insideTransport()) {
            throw TarnException.own(TarnException.EINVAL,
                    "tarn was called from inside its transport");
        }
        GuardedTransport.enter();
    }

    /**
     * Calls any daemon method, as {@link Tarn#call(String, String)} does.
     *
     * @param method a method name starting with "aria2." or "system."
     * @param paramsJson the parameters as a JSON array, without the token;
     *     null for none
     * @return the result JSON, whole
     * @throws TarnException as {@link Tarn#call(String, String)}; besides,
     *     an answer with neither result nor error (or both null) is
     *     {@link TarnException#EPROTO} under a 2xx status, where the static
     *     call returns the whole answer
     * @throws IllegalStateException after {@link #close()}
     */
    public String call(String method, String paramsJson) throws TarnException {
        enter();
        byte[] m = Tarn.utf8(method, "method");
        byte[] p = Tarn.utf8(paramsJson, "params");
        return run(h -> Native.nClientCall(h, m, p));
    }

    /**
     * Adds one download from URIs of the same file ("aria2.addUri").
     *
     * @param uris the URIs, at least one
     * @param options the download's options, or null
     * @param position the queue position, or -1 to append
     * @return the new GID
     * @throws TarnException as {@link Tarn#addUris(List, Options, int)}
     * @throws IllegalStateException after {@link #close()}
     */
    public String addUris(List<String> uris, Options options, int position) throws TarnException {
        enter();
        byte[][] list = new byte[uris.size()][];
        for (int i = 0; i < list.length; i++) list[i] = Tarn.utf8(uris.get(i), "uri");
        byte[] opts = options == null ? null : Tarn.utf8(options.toJson(), "options");
        return run(h -> Native.nClientAddUris(h, list, opts, position));
    }

    /**
     * Adds a download of one URI ("aria2.addUri"), as
     * {@link Tarn#addUri(String, String, String)} does.
     *
     * @param uri the URI
     * @param dir the target directory on the daemon's machine, or null for the
     *     daemon's default
     * @param out the output file name, or null
     * @return the new download's GID
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a null or empty URI, or the
     *     exchange's failure
     * @throws IllegalStateException after {@link #close()}
     */
    public String addUri(String uri, String dir, String out) throws TarnException {
        Options options = null;
        if (dir != null || out != null) {
            options = new Options();
            if (dir != null) options.set("dir", dir);
            if (out != null) options.set("out", out);
        }
        // A null URI goes on as an empty one: the guard refuses it first
        // while writes are disarmed, the library's check after.
        return addUris(Collections.singletonList(uri == null ? "" : uri), options, -1);
    }

    /**
     * Adds a download from a magnet link ("aria2.addUri"), as
     * {@link Tarn#addMagnet(String, String)} does.
     *
     * @param link the link, starting with "magnet:?"
     * @param dir the target directory, or null
     * @return the new download's GID
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a link that does not start
     *     with "magnet:?", or the exchange's failure
     * @throws IllegalStateException after {@link #close()}
     */
    public String addMagnet(String link, String dir) throws TarnException {
        boolean magnet = link != null && link.startsWith("magnet:?");
        if (!magnet && writesArmed) {
            throw TarnException.own(TarnException.EINVAL, "the link does not start with magnet:?");
        }
        return addUri(magnet ? link : "", dir, null);
    }

    /**
     * Adds a BitTorrent download from a torrent file's contents
     * ("aria2.addTorrent").
     *
     * @param torrent the torrent file's bytes
     * @param options the download's options, or null
     * @param position the queue position, or -1 to append
     * @return the new GID
     * @throws TarnException as {@link Tarn#addTorrent(byte[], Options, int)}
     * @throws IllegalStateException after {@link #close()}
     */
    public String addTorrent(byte[] torrent, Options options, int position)
            throws TarnException {
        return addBytes(false, torrent, options, position);
    }

    /**
     * Adds the downloads a Metalink file describes ("aria2.addMetalink").
     *
     * @param metalink the Metalink file's bytes
     * @param options the downloads' options, or null
     * @param position the queue position, or -1 to append
     * @return the new GIDs, unmodifiable
     * @throws TarnException as {@link Tarn#addMetalink(byte[], Options, int)}
     * @throws IllegalStateException after {@link #close()}
     */
    public List<String> addMetalink(byte[] metalink, Options options, int position)
            throws TarnException {
        return Tarn.gidsOf(addBytes(true, metalink, options, position));
    }

    private String addBytes(boolean metalink, byte[] bytes, Options options, int position)
            throws TarnException {
        enter();
        byte[] opts = options == null ? null : Tarn.utf8(options.toJson(), "options");
        byte[] data = bytes != null ? bytes : new byte[0];
        return run(h -> Native.nClientAddBytes(h, metalink, data, opts, position));
    }

    // --- typed reads, as the static Tarn's ---------------------------------

    private Batch value(int op) throws TarnException {
        return value(op, null);
    }

    private Batch gidValue(int op, String gid) throws TarnException {
        return value(op, "[" + quoted(gid) + "]");
    }

    private Batch value(int op, String params) throws TarnException {
        enter();
        byte[] p = Tarn.utf8(params, "params");
        return new Batch(run(h -> Native.nClientValue(h, op, p)));
    }

    // A GID as a JSON string; null or empty is refused before any exchange.
    private static String quoted(String gid) throws TarnException {
        if (gid == null || gid.isEmpty()) {
            throw TarnException.own(TarnException.EINVAL, "gid: null or empty");
        }
        return Options.quote(new StringBuilder(), gid).toString();
    }

    /**
     * The daemon's version and features ("aria2.getVersion").
     *
     * @return the value
     * @throws TarnException when the exchange fails
     * @throws IllegalStateException after {@link #close()}
     */
    public DaemonVersion daemonVersion() throws TarnException {
        return Values.version(value(Native.VALUE_VERSION));
    }

    /**
     * The daemon's session ("aria2.getSessionInfo").
     *
     * @return the value
     * @throws TarnException when the exchange fails
     * @throws IllegalStateException after {@link #close()}
     */
    public SessionInfo sessionInfo() throws TarnException {
        return Values.session(value(Native.VALUE_SESSION_INFO));
    }

    /**
     * The daemon's global figures ("aria2.getGlobalStat").
     *
     * @return the value
     * @throws TarnException when the exchange fails
     * @throws IllegalStateException after {@link #close()}
     */
    public GlobalStat globalStat() throws TarnException {
        return Values.stat(value(Native.VALUE_GLOBAL_STAT));
    }

    /**
     * The daemon's overall download speed (one "aria2.getGlobalStat").
     *
     * @return bytes per second
     * @throws TarnException when the exchange fails, or
     *     {@link TarnException#EPROTO} when the figure is missing or malformed
     * @throws IllegalStateException after {@link #close()}
     */
    public long globalDownloadSpeed() throws TarnException {
        return figure(globalStat().downloadSpeed(), "downloadSpeed");
    }

    /**
     * The daemon's overall upload speed (one "aria2.getGlobalStat").
     *
     * @return bytes per second
     * @throws TarnException as {@link #globalDownloadSpeed()}
     * @throws IllegalStateException after {@link #close()}
     */
    public long globalUploadSpeed() throws TarnException {
        return figure(globalStat().uploadSpeed(), "uploadSpeed");
    }

    /**
     * The number of active downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     * @throws IllegalStateException after {@link #close()}
     */
    public long globalActive() throws TarnException {
        return figure(globalStat().numActive(), "numActive");
    }

    /**
     * The number of waiting downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     * @throws IllegalStateException after {@link #close()}
     */
    public long globalWaiting() throws TarnException {
        return figure(globalStat().numWaiting(), "numWaiting");
    }

    /**
     * The number of stopped downloads (one "aria2.getGlobalStat").
     *
     * @return the count
     * @throws TarnException as {@link #globalDownloadSpeed()}
     * @throws IllegalStateException after {@link #close()}
     */
    public long globalStopped() throws TarnException {
        return figure(globalStat().numStopped(), "numStopped");
    }

    // One figure of a global stat; the value builder gives -1 for one the
    // daemon left out or sent malformed.
    private static long figure(long value, String name) throws TarnException {
        if (value < 0) {
            throw TarnException.own(TarnException.EPROTO,
                    "aria2.getGlobalStat answered no " + name);
        }
        return value;
    }

    /**
     * The daemon's global options ("aria2.getGlobalOption").
     *
     * @return option name to value, unmodifiable
     * @throws TarnException when the exchange fails
     * @throws IllegalStateException after {@link #close()}
     */
    public Map<String, String> globalOptions() throws TarnException {
        return Values.options(value(Native.VALUE_GLOBAL_OPTION));
    }

    /**
     * One download's options ("aria2.getOption").
     *
     * @param gid the download's GID
     * @return option name to value, unmodifiable
     * @throws TarnException {@link TarnException#EINVAL} for a null or empty
     *     GID, or the exchange's failure
     * @throws IllegalStateException after {@link #close()}
     */
    public Map<String, String> options(String gid) throws TarnException {
        return Values.options(gidValue(Native.VALUE_OPTION, gid));
    }

    /**
     * One download's URIs ("aria2.getUris").
     *
     * @param gid the download's GID
     * @return the URIs, unmodifiable
     * @throws TarnException as {@link #options(String)}
     * @throws IllegalStateException after {@link #close()}
     */
    public List<UriInfo> uris(String gid) throws TarnException {
        return Values.uris(gidValue(Native.VALUE_URIS, gid));
    }

    /**
     * One download's files ("aria2.getFiles").
     *
     * @param gid the download's GID
     * @return the files, unmodifiable
     * @throws TarnException as {@link #options(String)}
     * @throws IllegalStateException after {@link #close()}
     */
    public List<FileInfo> files(String gid) throws TarnException {
        return Values.files(gidValue(Native.VALUE_FILES, gid));
    }

    /**
     * One torrent's peers ("aria2.getPeers").
     *
     * @param gid the download's GID
     * @return the peers, unmodifiable
     * @throws TarnException as {@link #options(String)}
     * @throws IllegalStateException after {@link #close()}
     */
    public List<Peer> peers(String gid) throws TarnException {
        return Values.peers(gidValue(Native.VALUE_PEERS, gid));
    }

    /**
     * The servers one download uses, all files together ("aria2.getServers").
     *
     * @param gid the download's GID
     * @return the servers, unmodifiable
     * @throws TarnException as {@link #options(String)}
     * @throws IllegalStateException after {@link #close()}
     */
    public List<ServerInfo> servers(String gid) throws TarnException {
        return Values.servers(gidValue(Native.VALUE_SERVERS, gid));
    }

    // --- control and change: writes, refused unless armed -------------------
    //
    // Each is the library's typed call on this client: the guard first
    // (EREFUSED, nothing sent, whatever the arguments), then the arguments
    // (EINVAL, nothing sent, the text naming what was refused), then the
    // request, and the answer held to what the daemon answers the method
    // (any other answer is EPROTO: the daemon may have acted all the same).

    // A GID as the library takes it. A text with U+0000 is no GID: it goes
    // with a space in its place, which no GID has either, so that the guard
    // and then the GID rule refuse it as any other text that is no GID.
    private static byte[] gidBytes(String gid) {
        return gid == null ? null : gid.replace('\0', ' ').getBytes(StandardCharsets.UTF_8);
    }

    private void command(int op) throws TarnException {
        enter();
        run(h -> {
            Native.nClientCommand(h, op);
            return null;
        });
    }

    private void gidCommand(int op, String gid) throws TarnException {
        enter();
        byte[] g = gidBytes(gid);
        run(h -> {
            Native.nClientGidCommand(h, op, g);
            return null;
        });
    }

    /**
     * Pauses one download ("aria2.pause", or "aria2.forcePause").
     *
     * @param gid the download's GID: 16 lowercase hexadecimal digits, as the
     *     daemon writes every GID
     * @param force true to stop at once
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, {@link TarnException#EINVAL} for a null text or one that is
     *     not a GID (nothing is sent), the exchange's failure, or
     *     {@link TarnException#EPROTO} when the daemon answers anything but
     *     that GID
     * @throws IllegalStateException after {@link #close()}
     */
    public void pause(String gid, boolean force) throws TarnException {
        gidCommand(force ? Native.FORCE_PAUSE : Native.PAUSE, gid);
    }

    /**
     * Pauses every download ("aria2.pauseAll", or "aria2.forcePauseAll").
     *
     * @param force true to stop at once
     * @throws TarnException {@link TarnException#EREFUSED} unless writes are
     *     armed, the exchange's failure, or {@link TarnException#EPROTO}
     *     when the daemon answers anything but "OK"
     * @throws IllegalStateException after {@link #close()}
     */
    public void pauseAll(boolean force) throws TarnException {
        command(force ? Native.FORCE_PAUSE_ALL : Native.PAUSE_ALL);
    }

    /**
     * Resumes one paused download ("aria2.unpause").
     *
     * @param gid the download's GID
     * @throws TarnException as {@link #pause(String, boolean)}
     * @throws IllegalStateException after {@link #close()}
     */
    public void unpause(String gid) throws TarnException {
        gidCommand(Native.UNPAUSE, gid);
    }

    /**
     * Resumes every paused download ("aria2.unpauseAll").
     *
     * @throws TarnException as {@link #pauseAll(boolean)}
     * @throws IllegalStateException after {@link #close()}
     */
    public void unpauseAll() throws TarnException {
        command(Native.UNPAUSE_ALL);
    }

    /**
     * Removes one download ("aria2.remove", or "aria2.forceRemove").
     *
     * @param gid the download's GID
     * @param force true to stop at once
     * @throws TarnException as {@link #pause(String, boolean)}
     * @throws IllegalStateException after {@link #close()}
     */
    public void remove(String gid, boolean force) throws TarnException {
        gidCommand(force ? Native.FORCE_REMOVE : Native.REMOVE, gid);
    }

    /**
     * Forgets one stopped download's result ("aria2.removeDownloadResult").
     *
     * @param gid the download's GID
     * @throws TarnException as {@link #pause(String, boolean)}, except that
     *     the daemon's answer is "OK"; {@link TarnException#ENOTFOUND} for a
     *     GID the daemon holds no result of
     * @throws IllegalStateException after {@link #close()}
     */
    public void removeDownloadResult(String gid) throws TarnException {
        gidCommand(Native.REMOVE_DOWNLOAD_RESULT, gid);
    }

    /**
     * Forgets every stopped download's result ("aria2.purgeDownloadResult").
     *
     * @throws TarnException as {@link #pauseAll(boolean)}
     * @throws IllegalStateException after {@link #close()}
     */
    public void purgeDownloadResult() throws TarnException {
        command(Native.PURGE_DOWNLOAD_RESULT);
    }

    /**
     * Saves the daemon's session file ("aria2.saveSession").
     *
     * @throws TarnException as {@link #pauseAll(boolean)};
     *     {@link TarnException#ERPC} when the daemon has no session file or
     *     cannot write it
     * @throws IllegalStateException after {@link #close()}
     */
    public void saveSession() throws TarnException {
        command(Native.SAVE_SESSION);
    }

    /**
     * Changes options of one download ("aria2.changeOption"). Each value goes
     * as the text it is; an option holding several values (such as
     * "header") goes once, with all of them.
     *
     * @param gid the download's GID
     * @param options the options to change
     * @throws TarnException as {@link #pause(String, boolean)} (the daemon's
     *     answer is "OK"), and {@link TarnException#EINVAL} for null
     *     options, none, or an empty key
     * @throws IllegalArgumentException for a key or value containing U+0000
     * @throws IllegalStateException after {@link #close()}
     */
    public void changeOption(String gid, Options options) throws TarnException {
        changeOptions(false, gid, options);
    }

    /**
     * Changes global options ("aria2.changeGlobalOption"), as
     * {@link #changeOption(String, Options)} takes them.
     *
     * @param options the options to change
     * @throws TarnException as {@link #pauseAll(boolean)}, and
     *     {@link TarnException#EINVAL} for null options, none, or an empty key
     * @throws IllegalArgumentException for a key or value containing U+0000
     * @throws IllegalStateException after {@link #close()}
     */
    public void changeGlobalOption(Options options) throws TarnException {
        changeOptions(true, null, options);
    }

    // The options as two arrays, a key once for each of its values; null
    // options are none, which the library refuses after the guard.
    private void changeOptions(boolean global, String gid, Options options)
            throws TarnException {
        enter();
        List<byte[]> keys = new ArrayList<>();
        List<byte[]> values = new ArrayList<>();
        if (options != null) {
            for (Map.Entry<String, List<String>> e : options.asMap().entrySet()) {
                byte[] key = Tarn.utf8(e.getKey(), "option key");
                for (String v : e.getValue()) {
                    keys.add(key);
                    values.add(Tarn.utf8(v, "option value"));
                }
            }
        }
        byte[] g = gidBytes(gid);
        byte[][] k = keys.toArray(new byte[0][]);
        byte[][] v = values.toArray(new byte[0][]);
        run(h -> {
            Native.nClientChangeOption(h, global, g, k, v);
            return null;
        });
    }

    /**
     * Adds one URI to the first file of a download ("aria2.changeUri").
     *
     * @param gid the download's GID
     * @param uri the URI to add
     * @param position where to insert it among that file's URIs (from 0); a
     *     negative value appends
     * @return the daemon's answer as JSON, [number deleted, number added]
     *     (always [0,0] or [0,1] here)
     * @throws TarnException as {@link #pause(String, boolean)}, and
     *     {@link TarnException#EINVAL} for a null or empty URI;
     *     {@link TarnException#EPROTO} when the answer is not those two
     *     counts
     * @throws IllegalArgumentException for a URI containing U+0000
     * @throws IllegalStateException after {@link #close()}
     */
    public String changeUri(String gid, String uri, int position) throws TarnException {
        enter();
        byte[] g = gidBytes(gid);
        // A null URI goes as an empty one, which the library refuses after
        // the guard.
        byte[][] add = {Tarn.utf8(uri == null ? "" : uri, "uri")};
        int at = position < 0 ? -1 : position;
        int[] counts = run(h -> Native.nClientChangeUri(h, g, 1, new byte[0][], add, at));
        return "[" + counts[0] + "," + counts[1] + "]";
    }

    /**
     * Stops the daemon ("aria2.shutdown", or "aria2.forceShutdown"); needs
     * both {@link #armWrites(boolean)} and {@link #armShutdown(boolean)}.
     *
     * @param force true to stop at once
     * @throws TarnException {@link TarnException#EREFUSED} unless both are
     *     armed, the exchange's failure, or {@link TarnException#EPROTO}
     *     when the daemon answers anything but "OK"
     * @throws IllegalStateException after {@link #close()}
     */
    public void shutdown(boolean force) throws TarnException {
        command(force ? Native.FORCE_SHUTDOWN : Native.SHUTDOWN);
    }

    /**
     * Moves a download in the queue ("aria2.changePosition").
     *
     * @param gid the download's GID
     * @param pos the position, counted from origin (may be negative; the
     *     daemon stops a move at either end of the queue)
     * @param origin where pos counts from
     * @return the download's new position, from 0
     * @throws TarnException {@link TarnException#EINVAL} for a null origin
     *     (nothing is sent), else as {@link #pause(String, boolean)};
     *     {@link TarnException#EPROTO} when the answer is no position
     * @throws IllegalStateException after {@link #close()}
     */
    public int changePosition(String gid, int pos, Tarn.Origin origin) throws TarnException {
        if (origin == null) throw Tarn.nullOrigin();
        enter();
        int how = origin == Tarn.Origin.SET ? Native.POS_SET
                : origin == Tarn.Origin.CUR ? Native.POS_CUR : Native.POS_END;
        byte[] g = gidBytes(gid);
        long at = run(h -> Native.nClientChangePosition(h, g, pos, how));
        if (at > Integer.MAX_VALUE) {
            throw TarnException.own(TarnException.EPROTO,
                    "aria2.changePosition answered a position past the largest int: " + at);
        }
        return (int) at;
    }

    private List<Task> list(int which, int offset, int num, String gid) throws TarnException {
        enter();
        byte[] g = Tarn.utf8(gid, "gid");
        return Task.read(new Batch(run(h -> Native.nClientList(h, which, offset, num, g))));
    }

    /**
     * Lists the active downloads, every text whole.
     *
     * @return the downloads, unmodifiable
     * @throws TarnException when the exchange fails
     * @throws IllegalStateException after {@link #close()}
     */
    public List<Task> tellActive() throws TarnException {
        return list(Native.LIST_ACTIVE, 0, 0, null);
    }

    /**
     * Lists one page of the waiting downloads, every text whole.
     *
     * @param offset the first position (negative counts from the end)
     * @param num the page size
     * @return the downloads, unmodifiable
     * @throws TarnException when the exchange fails
     * @throws IllegalStateException after {@link #close()}
     */
    public List<Task> tellWaiting(int offset, int num) throws TarnException {
        return list(Native.LIST_WAITING, offset, num, null);
    }

    /**
     * Lists one page of the stopped downloads, every text whole.
     *
     * @param offset the first position (negative counts from the end)
     * @param num the page size
     * @return the downloads, unmodifiable
     * @throws TarnException when the exchange fails
     * @throws IllegalStateException after {@link #close()}
     */
    public List<Task> tellStopped(int offset, int num) throws TarnException {
        return list(Native.LIST_STOPPED, offset, num, null);
    }

    /**
     * Reads one download, every text whole.
     *
     * @param gid the download's GID
     * @return the download
     * @throws TarnException {@link TarnException#ENOTFOUND} for an unknown
     *     GID, or the exchange's failure
     * @throws IllegalStateException after {@link #close()}
     */
    public Task tellStatus(String gid) throws TarnException {
        List<Task> one = list(Native.LIST_STATUS, 0, 0, gid);
        if (one.size() != 1) {
            throw TarnException.own(TarnException.EPROTO,
                    "aria2.tellStatus answered " + one.size() + " downloads");
        }
        return one.get(0);
    }

    /**
     * Refreshes the figures and the three lists in one request and reports
     * the events since this client's previous refresh, every text whole.
     *
     * @param waitingMax how many waiting downloads to list at most
     * @param stoppedMax how many stopped downloads to list at most
     * @return the refresh
     * @throws TarnException as {@link Tarn#refresh(int, int)}
     * @throws IllegalStateException after {@link #close()}
     */
    public Refresh refresh(int waitingMax, int stoppedMax) throws TarnException {
        enter();
        return Refresh.read(run(h -> Native.nClientRefresh(h, waitingMax, stoppedMax)));
    }

    /**
     * Takes one notification of the daemon's WebSocket as it arrived, for the
     * next {@link #refresh refresh}: that refresh tells its event first, and
     * neither it nor a later one tells the same change again (a change fed in
     * and found by polling too is one event). Never waits for an exchange;
     * safe from any thread, a WebSocket's own included.
     *
     * @param notification the message's text: a JSON-RPC notification
     *     aria2.onDownloadStart, ...Pause, ...Stop, ...Complete, ...Error or
     *     aria2.onBtDownloadComplete with one GID
     * @throws TarnException {@link TarnException#EINVAL} for any other text
     *     (nothing is recorded), and from inside a call of the library (a
     *     transport's post), which says so
     * @throws IllegalStateException after {@link #close()}
     */
    public void feed(String notification) throws TarnException {
        if (Thread.holdsLock(turn) || GuardedTransport.insideTransport()) {
            // The library refuses any call from inside the client's own
            // exchange; say so rather than "not a notification".
            throw TarnException.own(TarnException.EINVAL,
                    "feed was called from inside a call of the library (its transport): "
                            + "feed from the WebSocket's own thread");
        }
        byte[] text = Tarn.utf8(notification, "notification");
        synchronized (life) {
            Native.nClientFeed(open(), text);
        }
    }

    /**
     * What this client has told so far (its refreshes and fed notifications),
     * as bytes to keep while the app is not running and to give to the next
     * client through {@link Builder#baseline(byte[])}. They hold the endpoint,
     * the daemon's session id and the GIDs, no token; a format version and a
     * checksum guard them.
     *
     * @return the bytes, the caller's own
     * @throws TarnException {@link TarnException#ENOMEM}
     * @throws IllegalStateException after {@link #close()}
     */
    public byte[] baseline() throws TarnException {
        enter();
        return run(Native::nClientBaseline);
    }

    /**
     * Refreshes on a background thread every period and tells the listener,
     * on the executor, of each refresh: its figures, tasks and events. With a
     * {@link Builder#push push source}, each notification the daemon pushes
     * goes into {@link #feed} as it arrives and a refresh follows at once, so
     * its event reaches the listener within milliseconds, still once; after
     * the WebSocket drops it is opened again, with back-off from 0.1 s
     * doubling to 15 s (afresh after a connection that stayed open 10 s),
     * and the refresh on reopening tells what happened meanwhile.
     * Refreshes list at most 100 waiting and 100 stopped downloads; the
     * events of downloads beyond them still come. {@link Watch#close()} or
     * {@link #close()} stops it. A RuntimeException of the listener's
     * {@code onRefresh} goes to its {@code onError} and the watch goes on;
     * an {@link Error} of the listener or the transport, or an executor that
     * fails, stops it and is told to {@link RefreshListener#onStop}.
     *
     * @param listener told of every refresh (and failed one)
     * @param periodMillis the time between refreshes when nothing is pushed
     * @param executor where the listener runs, e.g. an Android app's main
     *     thread ({@code context.getMainExecutor()})
     * @return the running watch
     * @throws IllegalArgumentException for a period below 1 ms or a null
     *     listener or executor
     * @throws IllegalStateException after {@link #close()}
     */
    public Watch watch(RefreshListener listener, long periodMillis, Executor executor) {
        if (listener == null || executor == null || periodMillis < 1) {
            throw new IllegalArgumentException("watch needs a listener, an executor and a period");
        }
        open();
        PushSource source = push;
        Watch w = new Watch(this, listener, periodMillis, executor, source,
                source != null ? webSocketUrl(endpoint) : null);
        synchronized (watches) {
            open();
            watches.add(w);
        }
        w.start();
        return w;
    }

    void forget(Watch w) {
        synchronized (watches) {
            watches.remove(w);
        }
    }

    // The daemon's WebSocket: the RPC endpoint's host, port and path.
    static String webSocketUrl(String endpoint) {
        if (endpoint.startsWith("https://")) return "wss://" + endpoint.substring(8);
        if (endpoint.startsWith("http://")) return "ws://" + endpoint.substring(7);
        return endpoint;
    }

    /**
     * Cancels this client's exchange in progress, without waiting, as
     * {@link Tarn#cancel()} does for the default client.
     */
    public void cancel() {
        if (isDefault) {
            Tarn.cancel();
            return;
        }
        GuardedTransport g = guarded;
        if (g != null) g.cancel();
    }

    /**
     * Stops its watches, cancels what runs and releases the client, waiting
     * until no call of this client runs any more; idempotent. A post that
     * cannot be cancelled keeps it waiting up to that transport's own bounds
     * (an Android UI thread calls {@link #closeAsync()} instead). Called from
     * inside one of this client's own calls (its transport, or a listener
     * that runs on the calling thread), it does not wait: the release then
     * happens as that call ends. The default client is left as it is.
     */
    @Override
    public void close() {
        if (isDefault) return;
        closeAsync();
        if (Thread.holdsLock(turn)) return; // inside this client's own call
        synchronized (life) {
            boolean interrupted = false;
            while (handle != 0) {
                try {
                    life.wait();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            if (interrupted) Thread.currentThread().interrupt();
        }
    }

    /**
     * As {@link #close()}, without waiting: stops the watches, cancels what
     * runs and returns at once; any call after it throws
     * {@link IllegalStateException}, and the client is released as soon as
     * the last running call has ended (at once when none runs). For an
     * Android activity's {@code onDestroy}. Idempotent; the default client is
     * left as it is.
     */
    public void closeAsync() {
        if (isDefault) return;
        synchronized (life) {
            if (closed) return;
            closed = true;
        }
        List<Watch> running;
        synchronized (watches) {
            running = new ArrayList<>(watches);
        }
        for (Watch w : running) w.close();
        cancel();
        synchronized (life) {
            if (calls == 0) release();
        }
    }
}
