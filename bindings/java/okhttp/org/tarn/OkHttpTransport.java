package org.tarn;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;
import okhttp3.Call;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.ResponseBody;
import okio.BufferedSource;

/**
 * A {@link Transport} on OkHttp (3.12 or later), in {@code tarn-okhttp.jar}:
 * the HTTP stack most Android applications already carry, with its
 * connection pool, TLS and proxy settings. Every post is bounded: the
 * connection by the connect time-out, each wait for more bytes by the idle
 * (read and write) time-out, the whole exchange by OkHttp's call time-out,
 * and the answer by {@link Transport#MAX_RESPONSE_BYTES}; {@link #cancel()}
 * ends the posts in progress from any thread. Redirects are not followed and
 * a failed connection is not retried: a POST is not replayed behind the
 * application's back.
 *
 * <p>Safe to share between threads.
 */
public final class OkHttpTransport implements Transport {
    private final OkHttpClient client;
    private final long timeoutMillis;
    private final long idleMillis;
    // The calls in progress, each with whether cancel ended it (a call that
    // OkHttp's own call time-out ended reads as cancelled to OkHttp too).
    private final Map<Call, Boolean> running = new ConcurrentHashMap<>();

    /** A transport with the default bounds: 30 s an exchange, 10 s to connect, 15 s idle. */
    public OkHttpTransport() {
        this(UrlConnectionTransport.DEFAULT_TIMEOUT_MILLIS);
    }

    /**
     * A transport whose exchanges last at most timeoutMillis; connecting and
     * each idle wait are bounded by the defaults of
     * {@link UrlConnectionTransport} or by timeoutMillis, the smaller.
     *
     * @param timeoutMillis the bound of a whole exchange, above 0
     * @throws IllegalArgumentException for 0 or less
     */
    public OkHttpTransport(long timeoutMillis) {
        this(new OkHttpClient(), timeoutMillis);
    }

    /**
     * A transport on the application's own client (its pool, TLS, proxy and
     * interceptors are kept), with this transport's bounds and no redirects
     * or retries.
     *
     * @param base the client to derive from; it is not changed
     * @param timeoutMillis the bound of a whole exchange, above 0
     * @throws IllegalArgumentException for 0 or less
     */
    public OkHttpTransport(OkHttpClient base, long timeoutMillis) {
        this.timeoutMillis = Bounds.positive(timeoutMillis, "timeoutMillis");
        long connect = Math.min(UrlConnectionTransport.DEFAULT_CONNECT_TIMEOUT_MILLIS, timeoutMillis);
        long idle = Math.min(UrlConnectionTransport.DEFAULT_IDLE_TIMEOUT_MILLIS, timeoutMillis);
        this.idleMillis = idle;
        this.client = base.newBuilder()
                              .connectTimeout(connect, TimeUnit.MILLISECONDS)
                              .readTimeout(idle, TimeUnit.MILLISECONDS)
                              .writeTimeout(idle, TimeUnit.MILLISECONDS)
                              .callTimeout(timeoutMillis, TimeUnit.MILLISECONDS)
                              .followRedirects(false)
                              .followSslRedirects(false)
                              .retryOnConnectionFailure(false)
                              .addNetworkInterceptor(this::intercept)
                              .build();
    }

    /**
     * The client the posts go through, for sharing its pool with the
     * application's other calls (such as a WebSocket to the same daemon).
     *
     * @return the client
     */
    public OkHttpClient client() {
        return client;
    }

    /**
     * Posts body to url and reads the whole answer, within the bounds.
     *
     * @param url the endpoint
     * @param body the request's bytes
     * @param contentType the Content-Type header's value
     * @return the answer's status and body, whatever the status
     * @throws IOException when no whole answer came: connection refused or
     *     reset, a bound ran out ({@link java.net.SocketTimeoutException}),
     *     the answer is larger than {@link Transport#MAX_RESPONSE_BYTES}, or
     *     {@link #cancel()} or an interrupt of the calling thread ended it
     *     ({@link InterruptedIOException}; the thread's interrupt flag stays
     *     set), or the body is shorter than its Content-Length (a connection
     *     that holds bytes beyond it is not used again)
     */
    @Override
    public Response post(String url, byte[] body, String contentType) throws IOException {
        try {
            return postOnce(url, body, contentType);
        } catch (Stale e) {
            // Nothing was sent on the connection that held stale bytes.
            return postOnce(url, body, contentType);
        }
    }

    private Response postOnce(String url, byte[] body, String contentType) throws IOException {
        Used used = new Used();
        Request request;
        try {
            request = new Request.Builder()
                              .url(url)
                              .post(RequestBody.create(MediaType.parse(contentType), body))
                              .tag(Used.class, used)
                              .build();
        } catch (IllegalArgumentException e) {
            throw new IOException("cannot post to " + url + ": " + e.getMessage(), e);
        }
        Call call = client.newCall(request);
        running.put(call, Boolean.FALSE);
        // A blocking socket read does not see an interrupt: the timer ends
        // the call when the calling thread is interrupted.
        Thread caller = Thread.currentThread();
        if (caller.isInterrupted()) call.cancel();
        java.util.concurrent.ScheduledFuture<?> interrupts = Bounds.onInterrupt(caller, call::cancel);
        try (okhttp3.Response r = call.execute()) {
            ResponseBody rb = r.body();
            byte[] answer = rb == null ? new byte[0] : readCapped(rb, call);
            // Bytes beyond the Content-Length would be read as the head of
            // the next answer on this connection: it goes, not back to the pool.
            if (Leftovers.any(used.connection)) Leftovers.discard(used.connection, client);
            return new Response(r.code(), answer);
        } catch (Stale e) {
            throw e;
        } catch (IOException | RuntimeException e) {
            if (Boolean.TRUE.equals(running.get(call))) throw Bounds.cancelled(e);
            if (caller.isInterrupted()) throw Bounds.interrupted(e);
            if (call.isCanceled()) throw Bounds.expired(e, url, timeoutMillis);
            // The read bound: said as the other transports say it, with the
            // bound that ran out (a connect bound names itself).
            if (e instanceof java.net.SocketTimeoutException && (e.getMessage() == null
                    || !e.getMessage().toLowerCase(java.util.Locale.ROOT).contains("connect"))) {
                java.net.SocketTimeoutException idle = Bounds.idle(url, idleMillis);
                idle.initCause(e);
                throw idle;
            }
            throw e;
        } finally {
            interrupts.cancel(false);
            running.remove(call);
        }
    }

    // Notes the connection a post goes over. Bytes that came after the last
    // answer on a pooled connection: it goes before anything is sent, and
    // the post takes another.
    private okhttp3.Response intercept(okhttp3.Interceptor.Chain chain) throws IOException {
        Used u = chain.request().tag(Used.class);
        if (u != null) u.connection = chain.connection();
        if (Leftovers.any(chain.connection())) {
            Leftovers.discard(chain.connection(), client);
            throw new Stale();
        }
        return chain.proceed(chain.request());
    }

    /** Ends every post in progress: each throws {@link InterruptedIOException}. */
    @Override
    public void cancel() {
        for (Call call : running.keySet()) {
            running.replace(call, Boolean.TRUE);
            call.cancel();
        }
    }

    // The body within the cap, and exactly as long as its Content-Length
    // says (OkHttp reads no further than it).
    private static byte[] readCapped(ResponseBody rb, Call call) throws IOException {
        Body out = new Body(rb.contentLength());
        BufferedSource source = rb.source();
        byte[] buf = new byte[64 * 1024];
        for (int n; (n = source.read(buf, 0, buf.length)) != -1; ) {
            out.add(buf, 0, n);
            if (call.isCanceled()) throw new IOException("Canceled");
        }
        return out.finish();
    }

    // A pooled connection held bytes beyond its last answer; nothing was sent.
    private static final class Stale extends IOException {
        private static final long serialVersionUID = 1L;

        Stale() {
            super("a pooled connection held bytes beyond its last answer");
        }
    }

    // The connection one post went over, as the network interceptor saw it.
    private static final class Used {
        volatile okhttp3.Connection connection;
    }

    // What is left on a connection after its answer. OkHttp has no public
    // way to ask, so this reads its connection's buffer (OkHttp 3 and 4 name
    // it alike); where that fails only what the socket itself holds counts.
    private static final class Leftovers {
        private static final java.lang.reflect.Field SOURCE = field("source");
        private static final java.lang.reflect.Field NO_NEW = field("noNewStreams");

        private static java.lang.reflect.Field field(String name) {
            try {
                java.lang.reflect.Field f =
                        Class.forName("okhttp3.internal.connection.RealConnection")
                                .getDeclaredField(name);
                f.setAccessible(true);
                return f;
            } catch (ReflectiveOperationException | RuntimeException e) {
                return null;
            }
        }

        @SuppressWarnings("deprecation") // buffer(), the one name in Okio 1 and 2
        static boolean any(okhttp3.Connection c) {
            if (c == null) return false;
            try {
                if (SOURCE != null && SOURCE.getDeclaringClass().isInstance(c)) {
                    Object source = SOURCE.get(c);
                    if (source instanceof BufferedSource
                            && ((BufferedSource) source).buffer().size() > 0) {
                        return true;
                    }
                }
                return c.socket().getInputStream().available() > 0;
            } catch (IOException | ReflectiveOperationException | RuntimeException e) {
                return false;
            }
        }

        // No further exchange on c; without the flag, the pool's idle
        // connections go (c among them once its answer is closed).
        static void discard(okhttp3.Connection c, OkHttpClient client) {
            try {
                if (NO_NEW != null && NO_NEW.getDeclaringClass().isInstance(c)) {
                    synchronized (client.connectionPool()) {
                        NO_NEW.setBoolean(c, true);
                    }
                    return;
                }
            } catch (ReflectiveOperationException | RuntimeException e) {
                // below
            }
            try {
                c.socket().close();
            } catch (IOException e) {
                // gone already
            }
        }
    }
}
