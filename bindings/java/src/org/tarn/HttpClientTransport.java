package org.tarn;

import java.io.IOException;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.time.Duration;

/**
 * A {@link Transport} on {@link java.net.http.HttpClient} (Java 11 and later):
 * HTTP/1.1 POSTs with a connect and a request time-out. For desktop Java and
 * tests; Android has no {@code java.net.http}, so an Android application
 * implements {@link Transport} on its own HTTP stack instead.
 *
 * <p>Safe to share between threads.
 */
public final class HttpClientTransport implements Transport {
    private final HttpClient client;
    private final Duration requestTimeout;

    /** A transport with a 10-second connect and a 30-second request time-out. */
    public HttpClientTransport() {
        this(Duration.ofSeconds(10), Duration.ofSeconds(30));
    }

    /**
     * A transport with the given time-outs.
     *
     * @param connectTimeout the longest wait for a connection
     * @param requestTimeout the longest wait for a whole response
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
     * TLS, executor).
     *
     * @param client the client
     * @param requestTimeout the longest wait for a whole response
     */
    public HttpClientTransport(HttpClient client, Duration requestTimeout) {
        this.client = client;
        this.requestTimeout = requestTimeout;
    }

    /**
     * Posts body to url and waits for the whole response.
     *
     * @param url the endpoint
     * @param body the request's bytes
     * @param contentType the Content-Type header's value
     * @return the response's status and body
     * @throws IOException when no response came: connection refused or
     *     reset, time-out, or the waiting thread was interrupted (its
     *     interrupt flag is then set again)
     */
    @Override
    public Response post(String url, byte[] body, String contentType) throws IOException {
        HttpRequest request;
        try {
            request = HttpRequest.newBuilder(URI.create(url))
                    .timeout(requestTimeout)
                    .header("Content-Type", contentType)
                    .POST(HttpRequest.BodyPublishers.ofByteArray(body))
                    .build();
        } catch (IllegalArgumentException e) {
            throw new IOException("cannot post to " + url + ": " + e.getMessage(), e);
        }
        try {
            HttpResponse<byte[]> response =
                    client.send(request, HttpResponse.BodyHandlers.ofByteArray());
            return new Response(response.statusCode(), response.body());
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted while waiting for the daemon", e);
        }
    }
}
