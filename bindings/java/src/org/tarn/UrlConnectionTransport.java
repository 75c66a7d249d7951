package org.tarn;

import java.io.IOException;
import java.io.InputStream;
import java.io.InterruptedIOException;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.MalformedURLException;
import java.net.Proxy;
import java.net.SocketTimeoutException;
import java.net.URL;
import java.net.URLConnection;
import java.util.Collections;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ScheduledFuture;

/**
 * A {@link Transport} on {@link HttpURLConnection}: works on Android and on
 * desktop Java alike, with nothing but the platform. Every post is bounded:
 * the connection by the connect time-out, each wait for more bytes by the
 * idle time-out, the whole exchange (connect, request, status, body) by the
 * exchange time-out, and the answer by {@link Transport#MAX_RESPONSE_BYTES};
 * {@link #cancel()} or an interrupt of the posting thread ends the posts in
 * progress from any thread. An answer must be exactly as long as its
 * Content-Length says; each post has a connection of its own (none is kept
 * alive), so that no byte of one answer can be read as part of the next. No
 * proxy is used and no redirect followed: the daemon is the application's own.
 *
 * <p>Safe to share between threads.
 */
public final class UrlConnectionTransport implements Transport {
    /** The default bound of a whole exchange: 30 seconds. */
    public static final long DEFAULT_TIMEOUT_MILLIS = 30_000;
    /** The longest connect time-out the one-bound constructors pick: 10 seconds. */
    public static final long DEFAULT_CONNECT_TIMEOUT_MILLIS = 10_000;
    /** The longest idle time-out the one-bound constructors pick: 15 seconds. */
    public static final long DEFAULT_IDLE_TIMEOUT_MILLIS = 15_000;

    private final long timeoutMillis;
    private final int connectTimeoutMillis;
    private final int idleTimeoutMillis;
    private final Set<Exchange> running =
            Collections.newSetFromMap(new ConcurrentHashMap<Exchange, Boolean>());

    /** A transport with the default bounds: 30 s an exchange, 10 s to connect, 15 s idle. */
    public UrlConnectionTransport() {
        this(DEFAULT_TIMEOUT_MILLIS);
    }

    /**
     * A transport whose exchanges last at most timeoutMillis; connecting and
     * each idle wait are bounded by the defaults or by timeoutMillis, the
     * smaller.
     *
     * @param timeoutMillis the bound of a whole exchange, above 0
     * @throws IllegalArgumentException for 0 or less
     */
    public UrlConnectionTransport(long timeoutMillis) {
        this(timeoutMillis, Math.min(DEFAULT_CONNECT_TIMEOUT_MILLIS, timeoutMillis),
                Math.min(DEFAULT_IDLE_TIMEOUT_MILLIS, timeoutMillis));
    }

    /**
     * A transport with every bound given.
     *
     * @param timeoutMillis the bound of a whole exchange, above 0
     * @param connectTimeoutMillis the bound of connecting, above 0
     * @param idleTimeoutMillis the longest wait for the next bytes of the
     *     answer, above 0
     * @throws IllegalArgumentException for a bound of 0 or less, or a connect
     *     or idle bound above {@link Integer#MAX_VALUE}
     */
    public UrlConnectionTransport(long timeoutMillis, long connectTimeoutMillis,
            long idleTimeoutMillis) {
        this.timeoutMillis = Bounds.positive(timeoutMillis, "timeoutMillis");
        this.connectTimeoutMillis = Bounds.positiveInt(connectTimeoutMillis, "connectTimeoutMillis");
        this.idleTimeoutMillis = Bounds.positiveInt(idleTimeoutMillis, "idleTimeoutMillis");
    }

    /**
     * Posts body to url and reads the whole answer, within the bounds.
     *
     * @param url the endpoint, http:// or https://
     * @param body the request's bytes
     * @param contentType the Content-Type header's value
     * @return the answer's status and body, whatever the status
     * @throws IOException when no whole answer came: connection refused or
     *     reset, a bound ran out ({@link SocketTimeoutException}), the
     *     answer is larger than {@link Transport#MAX_RESPONSE_BYTES}, or
     *     {@link #cancel()} or an interrupt of the calling thread ended it
     *     ({@link InterruptedIOException}; the thread's interrupt flag stays
     *     set), or the body is shorter than its Content-Length
     */
    @Override
    public Response post(String url, byte[] body, String contentType) throws IOException {
        HttpURLConnection c = open(url);
        c.setConnectTimeout(connectTimeoutMillis);
        c.setReadTimeout(idleTimeoutMillis);
        c.setUseCaches(false);
        c.setInstanceFollowRedirects(false);
        c.setDoOutput(true);
        c.setRequestMethod("POST");
        c.setRequestProperty("Content-Type", contentType);
        // HttpURLConnection puts a connection back into its keep-alive cache
        // with whatever a daemon sent beyond the Content-Length, to be read
        // as the head of the next answer, and gives no way to see it: every
        // post has a connection of its own.
        c.setRequestProperty("Connection", "close");
        // A known length also keeps the connection from replaying the POST.
        c.setFixedLengthStreamingMode(body.length);
        Exchange x = new Exchange(c);
        running.add(x);
        ScheduledFuture<?> timer = Bounds.after(timeoutMillis, x::expire);
        ScheduledFuture<?> interrupts = Bounds.onInterrupt(Thread.currentThread(), x::interrupt);
        try {
            if (Thread.currentThread().isInterrupted()) x.interrupt();
            x.check();
            try (OutputStream out = c.getOutputStream()) {
                out.write(body);
            }
            x.check();
            int status = c.getResponseCode();
            x.check();
            InputStream in = status >= 400 ? c.getErrorStream() : c.getInputStream();
            byte[] answer =
                    in == null ? new byte[0] : readCapped(in, c.getContentLengthLong(), x);
            return new Response(status, answer);
        } catch (IOException | RuntimeException e) {
            throw x.explain(e, url, timeoutMillis, idleTimeoutMillis);
        } finally {
            x.finish();
            timer.cancel(false);
            interrupts.cancel(false);
            running.remove(x);
            c.disconnect(); // the connection is never kept
        }
    }

    /** Ends every post in progress: each throws {@link InterruptedIOException}. */
    @Override
    public void cancel() {
        for (Exchange x : running) x.cancel();
    }

    private static HttpURLConnection open(String url) throws IOException {
        URLConnection c;
        try {
            URL u = new URL(url);
            if (!"http".equals(u.getProtocol()) && !"https".equals(u.getProtocol())) {
                throw new IOException("cannot post to " + url + ": not an http or https URL");
            }
            c = u.openConnection(Proxy.NO_PROXY);
        } catch (MalformedURLException e) {
            throw new IOException("cannot post to " + url + ": " + e.getMessage(), e);
        }
        return (HttpURLConnection) c;
    }

    // The body within the cap, and exactly as long as its Content-Length
    // (declared, or -1 for none) says.
    private static byte[] readCapped(InputStream in, long declared, Exchange x)
            throws IOException {
        try (InputStream s = in) {
            Body out = new Body(declared);
            byte[] buf = new byte[64 * 1024];
            // Without keep-alive the stream runs to the connection's end:
            // nothing past the Content-Length is read.
            while (declared < 0 || out.size() < declared) {
                int want = declared < 0 ? buf.length
                                        : (int) Math.min(buf.length, declared - out.size());
                int n = s.read(buf, 0, want);
                if (n == -1) break;
                out.add(buf, 0, n);
                x.check();
            }
            return out.finish();
        }
    }

    // One post in progress: ended by the watchdog or by cancel, either of
    // which closes its connection so that the posting thread's blocked
    // read or write fails at once. Once the post has finished neither
    // touches the connection, which may be back in the keep-alive pool.
    private static final class Exchange {
        private final HttpURLConnection connection;
        private volatile boolean expired;
        private volatile boolean cancelled;
        private volatile boolean interrupted;
        private boolean finished;

        Exchange(HttpURLConnection connection) {
            this.connection = connection;
        }

        synchronized void expire() {
            if (finished) return;
            expired = true;
            connection.disconnect();
        }

        synchronized void cancel() {
            if (finished) return;
            cancelled = true;
            connection.disconnect();
        }

        synchronized void interrupt() {
            if (finished) return;
            interrupted = true;
            connection.disconnect();
        }

        synchronized void finish() {
            finished = true;
        }

        // Between the steps: a step the close could not interrupt (such as
        // connecting) ends here.
        void check() throws IOException {
            if (cancelled || expired || interrupted) throw new IOException("ended");
        }

        IOException explain(Exception e, String url, long timeoutMillis, long idleMillis) {
            if (cancelled) return Bounds.cancelled(e);
            if (interrupted) return Bounds.interrupted(e);
            if (expired) return Bounds.expired(e, url, timeoutMillis);
            // The socket's read bound: said as the other transports say it,
            // with the bound that ran out.
            if (e instanceof SocketTimeoutException && e.getMessage() != null
                    && e.getMessage().toLowerCase(java.util.Locale.ROOT).contains("read timed out")) {
                SocketTimeoutException idle = Bounds.idle(url, idleMillis);
                idle.initCause(e);
                return idle;
            }
            if (e instanceof IOException) return (IOException) e;
            return new IOException(e.toString(), e);
        }
    }

}
