package org.tarn;

import java.io.IOException;

/**
 * The HTTP transport the library sends its JSON-RPC requests through. The
 * application implements it with its own HTTP stack (OkHttp,
 * {@code HttpURLConnection}, ...) and installs it with
 * {@link Tarn#setTransport(Transport)}. {@link UrlConnectionTransport} is a
 * ready one for Android and desktop Java alike; {@code tarn-jdk.jar} and
 * {@code tarn-okhttp.jar} carry ones on {@code java.net.http} and on OkHttp.
 *
 * <p>The library calls {@link #post} synchronously, on the thread that runs
 * the operation (the thread that called a {@link Tarn} method, or a native
 * thread that calls the library directly, which the binding attaches to the
 * JVM for the call). The posts of one client never overlap: a client runs
 * one operation at a time. Clients run in parallel, so a transport installed
 * in several (the static {@link Tarn} and {@link TarnClient}s, or two
 * clients) gets their posts at the same time, on their threads, and must be
 * safe for that (the built-in ones are); and its {@link #cancel()} ends the
 * posts of all of them.
 *
 * <p>What a transport shared by several clients sees: posts at once from
 * several threads, as many at a time as clients are running an operation
 * (one at most per client), each with its own client's endpoint as
 * {@code url} and its own client's token and request id in {@code body}.
 * Each post must return the answer to its own request: the response read
 * for the body it was given, never one read for another thread's post (a
 * connection handed to two posts at once, or a reply queue shared between
 * them, would give one client another's answer: the library refuses an
 * answer whose id is not its request's, with {@link TarnException#EPROTO},
 * but two clients' request ids may well be equal, and then it takes the
 * other's answer as its own). Posts of different clients need not wait for
 * each other, and should not: a post that holds a lock across its exchange
 * makes every client sharing the transport wait for the slowest daemon. One
 * instance serves any number of clients; connections may be reused across
 * their posts, one post at a time on each.
 *
 * <p>The transport must not call back into {@link Tarn}
 * or a {@link TarnClient}: such a call fails
 * at once, with a {@link TarnException} of status
 * {@link TarnException#EINVAL} from the methods that declare it and with
 * {@link IllegalStateException} from the others.
 */
public interface Transport {
    /**
     * The largest answer a built-in transport reads: 64 MiB, as the curl
     * transport of the C library. A larger one fails the post with an
     * {@link IOException} saying so.
     */
    int MAX_RESPONSE_BYTES = 64 << 20;

    /**
     * Performs one HTTP POST.
     *
     * @param url the daemon's endpoint, as set with {@link Tarn#setEndpoint}
     * @param body the request body: one JSON-RPC request as UTF-8 bytes; the
     *     array is the transport's to keep
     * @param contentType the value for the Content-Type header
     * @return the HTTP status and body of the response, whatever the status
     * @throws IOException when there is no HTTP response (no connection,
     *     time-out, interrupted): the operation then fails with
     *     {@link TarnException#ETRANSPORT} and the exception's text as its
     *     last-error text. A {@link RuntimeException} is treated the same
     *     way and does not reach the caller; a {@link java.lang.Error} fails
     *     the operation too and is then rethrown to its caller as itself.
     */
    Response post(String url, byte[] body, String contentType) throws IOException;

    /**
     * Ends every post of this transport in progress, from any thread,
     * without waiting for them: each then throws an {@link IOException}
     * (and the operation fails with kind
     * {@link TarnException.Kind#CANCELLED}). Posts that start after it run
     * normally. {@link Tarn#cancel()} calls it. The default does nothing: a
     * transport that cannot cancel ends its posts by its own time-outs.
     */
    default void cancel() {}

    /** One HTTP response: its status and its body's bytes. Immutable. */
    final class Response {
        private final int status;
        private final byte[] body;

        /**
         * Makes a response.
         *
         * @param status the HTTP status, such as 200
         * @param body the body's bytes (a JSON text as UTF-8); null counts as
         *     empty. The array is kept, not copied: do not change it after.
         */
        public Response(int status, byte[] body) {
            this.status = status;
            this.body = body != null ? body : new byte[0];
        }

        /**
         * The HTTP status.
         *
         * @return the status, such as 200
         */
        public int status() {
            return status;
        }

        /**
         * The body's bytes.
         *
         * @return a copy of the body
         */
        public byte[] body() {
            return body.clone();
        }
    }
}
