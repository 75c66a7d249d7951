package org.tarn;

import java.util.List;

/**
 * One client of one daemon: its own transport, endpoint, token, write guard,
 * diagnostics and event baseline (a client of the library's version 1.2).
 * Several clients work in parallel from several threads; the calls of one
 * client run one at a time. The configuration setters and {@link #cancel()}
 * never wait for an exchange.
 *
 * <p>{@link #close()} cancels the exchange in progress, releases the client
 * and is idempotent; any call after it throws {@link IllegalStateException}.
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

        private Builder() {}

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
         *     or token the library refuses; nothing is left open then
         */
        public TarnClient build() throws TarnException {
            TarnClient c = new TarnClient(Native.nClientNew(false), false);
            try {
                c.setTransport(transport);
                if (endpoint != null) c.setEndpoint(endpoint);
                if (token != null) c.setToken(token);
                c.armWrites(armWrites);
                c.armShutdown(armShutdown);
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
        Native.nClientSetEndpoint(open(), Tarn.utf8(url, "endpoint"));
        endpoint = url == null ? "" : url;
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
        Native.nClientSetToken(open(), Tarn.utf8(token, "token"));
    }

    /**
     * Arms or disarms this client's writes; disarming disarms shutdown too.
     *
     * @param on true to arm
     * @throws IllegalStateException after {@link #close()}
     */
    public void armWrites(boolean on) {
        Native.nClientArm(open(), false, on);
        writesArmed = on;
        if (!on) shutdownArmed = false;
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
        Native.nClientArm(open(), true, on);
        shutdownArmed = on;
    }

    /**
     * Whether shutdown is armed; never waits.
     *
     * @return true while armed
     */
    public boolean shutdownArmed() {
        return shutdownArmed;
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
     * @throws TarnException as {@link Tarn#call(String, String)}
     * @throws IllegalStateException after {@link #close()}
     */
    public String call(String method, String paramsJson) throws TarnException {
        enter();
        synchronized (turn) {
            return Native.nClientCall(open(), Tarn.utf8(method, "method"),
                    Tarn.utf8(paramsJson, "params"));
        }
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
        synchronized (turn) {
            return Native.nClientAddUris(open(), list, opts, position);
        }
    }

    private List<Task> list(int which, int offset, int num, String gid) throws TarnException {
        enter();
        Object[] arrays;
        synchronized (turn) {
            arrays = Native.nClientList(open(), which, offset, num, Tarn.utf8(gid, "gid"));
        }
        return Task.read(new Batch(arrays));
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
        Object[] arrays;
        synchronized (turn) {
            arrays = Native.nClientRefresh(open(), waitingMax, stoppedMax);
        }
        return Refresh.read(arrays);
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
     * Cancels what runs and releases the client; idempotent. The default
     * client is left as it is.
     */
    @Override
    public void close() {
        if (isDefault) return;
        synchronized (this) {
            if (closed) return;
            closed = true;
        }
        cancel();
        // The release waits for the cancelled call to leave the library.
        synchronized (turn) {
            long h = handle;
            handle = 0;
            Native.nClientFree(h);
        }
    }
}
