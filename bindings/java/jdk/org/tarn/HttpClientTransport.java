package org.tarn;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.ByteBuffer;
import java.time.Duration;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CancellationException;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Flow;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * A {@link Transport} on {@link java.net.http.HttpClient} (Java 11 and
 * later), in {@code tarn-jdk.jar}: for desktop Java, since Android has no
 * {@code java.net.http} (there, {@link UrlConnectionTransport} or the OkHttp
 * transport). HTTP/1.1 POSTs, every one bounded: the connection by the
 * connect time-out, each wait for more bytes by the idle time-out, the whole
 * exchange (status and body) by the exchange time-out, and the answer by
 * {@link Transport#MAX_RESPONSE_BYTES}; {@link #cancel()} ends the posts in
 * progress from any thread.
 *
 * <p>Safe to share between threads.
 */
public final class HttpClientTransport implements Transport {
    private final HttpClient client;
    private final long timeoutMillis;
    private final long idleTimeoutMillis;
    private final Set<Exchange> running = ConcurrentHashMap.newKeySet();

    /** A transport with the default bounds: 30 s an exchange, 10 s to connect, 15 s idle. */
    public HttpClientTransport() {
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
    public HttpClientTransport(long timeoutMillis) {
        this(Duration.ofMillis(Math.min(UrlConnectionTransport.DEFAULT_CONNECT_TIMEOUT_MILLIS,
                     Bounds.positive(timeoutMillis, "timeoutMillis"))),
                Duration.ofMillis(timeoutMillis));
    }

    /**
     * A transport with the given time-outs.
     *
     * @param connectTimeout the longest wait for a connection
     * @param requestTimeout the bound of a whole exchange, status and body
     * @throws IllegalArgumentException for a bound of 0 or less
     */
    public HttpClientTransport(Duration connectTimeout, Duration requestTimeout) {
        this(HttpClient.newBuilder()
                        .version(HttpClient.Version.HTTP_1_1)
                        .connectTimeout(connectTimeout)
                        .followRedirects(HttpClient.Redirect.NEVER)
                        .build(),
                requestTimeout);
    }

    /**
     * A transport on a client the application configured itself (proxy,
     * TLS, executor); its connect time-out is the client's.
     *
     * @param client the client
     * @param requestTimeout the bound of a whole exchange, status and body
     * @throws IllegalArgumentException for a bound of 0 or less
     */
    public HttpClientTransport(HttpClient client, Duration requestTimeout) {
        this.client = client;
        this.timeoutMillis = Bounds.positive(requestTimeout.toMillis(), "requestTimeout");
        this.idleTimeoutMillis =
                Math.min(UrlConnectionTransport.DEFAULT_IDLE_TIMEOUT_MILLIS, timeoutMillis);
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
     *     the answer is larger than {@link Transport#MAX_RESPONSE_BYTES},
     *     {@link #cancel()} ended it, or the waiting thread was interrupted
     *     ({@link InterruptedIOException}; its interrupt flag is then set
     *     again)
     */
    @Override
    public Response post(String url, byte[] body, String contentType) throws IOException {
        HttpRequest request;
        try {
            request = HttpRequest.newBuilder(URI.create(url))
                    .timeout(Duration.ofMillis(timeoutMillis))
                    .header("Content-Type", contentType)
                    .POST(HttpRequest.BodyPublishers.ofByteArray(body))
                    .build();
        } catch (IllegalArgumentException e) {
            throw new IOException("cannot post to " + url + ": " + e.getMessage(), e);
        }
        Exchange x = new Exchange();
        running.add(x);
        try {
            x.future = client.sendAsync(request, x::begin);
            if (x.cancelled) x.abort();
            return x.await(url, timeoutMillis, idleTimeoutMillis);
        } finally {
            running.remove(x);
        }
    }

    /** Ends every post in progress: each throws {@link InterruptedIOException}. */
    @Override
    public void cancel() {
        for (Exchange x : running) {
            x.cancelled = true;
            x.abort();
        }
    }

    // One post: the body subscriber that collects the answer up to the cap
    // and notes when bytes last came, and the wait for it.
    private static final class Exchange implements HttpResponse.BodySubscriber<byte[]> {
        private final CompletableFuture<byte[]> bytes = new CompletableFuture<>();
        private final long start = System.nanoTime();
        private volatile long lastBytes = start;
        private volatile Flow.Subscription subscription;
        private Body body;
        volatile CompletableFuture<HttpResponse<byte[]>> future;
        volatile boolean cancelled;

        Response await(String url, long timeoutMillis, long idleMillis) throws IOException {
            long deadline = start + TimeUnit.MILLISECONDS.toNanos(timeoutMillis);
            long idle = TimeUnit.MILLISECONDS.toNanos(idleMillis);
            while (true) {
                long now = System.nanoTime();
                long left = Math.min(deadline - now, lastBytes + idle - now);
                if (left <= 0 || cancelled) {
                    abort();
                    if (cancelled) throw Bounds.cancelled(null);
                    if (deadline - now <= 0) throw Bounds.expired(null, url, timeoutMillis);
                    throw Bounds.idle(url, idleMillis);
                }
                try {
                    HttpResponse<byte[]> r = future.get(left, TimeUnit.NANOSECONDS);
                    return new Response(r.statusCode(), r.body());
                } catch (TimeoutException e) {
                    // Check the bounds again: bytes may have come meanwhile.
                } catch (CancellationException e) {
                    throw Bounds.cancelled(e);
                } catch (InterruptedException e) {
                    abort();
                    Thread.currentThread().interrupt();
                    InterruptedIOException io =
                            new InterruptedIOException("interrupted while waiting for the daemon");
                    io.initCause(e);
                    throw io;
                } catch (ExecutionException e) {
                    Throwable cause = e.getCause();
                    if (cancelled) throw Bounds.cancelled(cause);
                    if (cause instanceof java.net.http.HttpTimeoutException) {
                        throw Bounds.expired(cause, url, timeoutMillis);
                    }
                    if (cause instanceof IOException) throw (IOException) cause;
                    // Out of memory (or any Error) is not a transport failure:
                    // it reaches the caller as itself.
                    if (cause instanceof Error) throw (Error) cause;
                    throw new IOException(String.valueOf(cause), cause);
                }
            }
        }

        void abort() {
            Flow.Subscription s = subscription;
            if (s != null) s.cancel();
            bytes.completeExceptionally(new IOException("the post was ended"));
            CompletableFuture<HttpResponse<byte[]>> f = future;
            if (f != null) f.cancel(true);
        }

        // The answer's head has come: its Content-Length sizes the body.
        HttpResponse.BodySubscriber<byte[]> begin(HttpResponse.ResponseInfo info) {
            try {
                body = new Body(info.headers().firstValueAsLong("content-length").orElse(-1));
            } catch (IOException e) {
                bytes.completeExceptionally(e);
            }
            return this;
        }

        @Override
        public CompletionStage<byte[]> getBody() {
            return bytes;
        }

        @Override
        public void onSubscribe(Flow.Subscription s) {
            subscription = s;
            lastBytes = System.nanoTime();
            s.request(Long.MAX_VALUE);
        }

        @Override
        public void onNext(List<ByteBuffer> items) {
            lastBytes = System.nanoTime();
            if (bytes.isDone()) return;
            try {
                for (ByteBuffer b : items) body.add(b);
            } catch (IOException | Error e) {
                subscription.cancel();
                bytes.completeExceptionally(e);
            }
        }

        @Override
        public void onError(Throwable t) {
            bytes.completeExceptionally(t);
        }

        @Override
        public void onComplete() {
            if (bytes.isDone()) return;
            try {
                bytes.complete(body.finish());
            } catch (IOException | Error e) {
                bytes.completeExceptionally(e);
            }
        }
    }
}
