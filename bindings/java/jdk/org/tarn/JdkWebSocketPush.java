package org.tarn;

import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.WebSocket;
import java.time.Duration;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionStage;

/**
 * The daemon's pushed notifications through {@code java.net.http.WebSocket}
 * (Java 11 and later; not on Android, where {@code OkHttpWebSocketPush}
 * serves). A message longer than 1 MiB ends the connection: the daemon's
 * notifications are a few hundred bytes.
 */
public final class JdkWebSocketPush implements PushSource {
    static final int MAX_MESSAGE_CHARS = 1 << 20;

    private final HttpClient client;
    private final Duration connectTimeout;

    /** Connects through a client of its own, within 10 seconds. */
    public JdkWebSocketPush() {
        this(HttpClient.newBuilder().connectTimeout(Duration.ofSeconds(10)).build(),
                Duration.ofSeconds(10));
    }

    /**
     * Connects through the given client.
     *
     * @param client the HTTP client
     * @param connectTimeout the bound of opening one WebSocket
     */
    public JdkWebSocketPush(HttpClient client, Duration connectTimeout) {
        this.client = client;
        this.connectTimeout = connectTimeout;
    }

    @Override
    public Connection connect(String url, Sink sink) {
        CompletableFuture<WebSocket> opening = client.newWebSocketBuilder()
                .connectTimeout(connectTimeout)
                .buildAsync(URI.create(url), new WebSocket.Listener() {
                    private final StringBuilder part = new StringBuilder();

                    @Override
                    public void onOpen(WebSocket ws) {
                        sink.opened();
                        ws.request(1);
                    }

                    @Override
                    public CompletionStage<?> onText(WebSocket ws, CharSequence data,
                            boolean last) {
                        part.append(data);
                        if (part.length() > MAX_MESSAGE_CHARS) {
                            ws.abort();
                            sink.closed(new IllegalStateException(
                                    "a WebSocket message of more than 1 MiB"));
                            return null;
                        }
                        if (last) {
                            String text = part.toString();
                            part.setLength(0);
                            sink.message(text);
                        }
                        ws.request(1);
                        return null;
                    }

                    @Override
                    public CompletionStage<?> onClose(WebSocket ws, int code, String reason) {
                        sink.closed(null);
                        return null;
                    }

                    @Override
                    public void onError(WebSocket ws, Throwable error) {
                        sink.closed(error);
                    }
                });
        opening.whenComplete((ws, error) -> {
            if (error != null) sink.closed(error);
        });
        return () -> {
            opening.cancel(true);
            if (opening.isDone() && !opening.isCompletedExceptionally()) {
                opening.join().abort();
            }
        };
    }
}
