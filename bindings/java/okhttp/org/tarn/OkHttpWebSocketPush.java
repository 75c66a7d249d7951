package org.tarn;

import java.util.concurrent.TimeUnit;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import okhttp3.WebSocket;
import okhttp3.WebSocketListener;

/**
 * The daemon's pushed notifications through OkHttp's WebSocket: the push
 * source of an Android app. Share the app's {@code OkHttpClient} with
 * {@link OkHttpTransport} to keep one connection pool.
 */
public final class OkHttpWebSocketPush implements PushSource {
    private final OkHttpClient client;

    /**
     * Connects through a client of its own: 10 seconds to connect, and a
     * ping every 30 seconds so that a dead network ends the connection.
     */
    public OkHttpWebSocketPush() {
        this(new OkHttpClient.Builder().connectTimeout(10, TimeUnit.SECONDS)
                        .readTimeout(0, TimeUnit.MILLISECONDS)
                        .pingInterval(30, TimeUnit.SECONDS).build());
    }

    /**
     * Connects through the given client.
     *
     * @param client the OkHttp client
     */
    public OkHttpWebSocketPush(OkHttpClient client) {
        this.client = client;
    }

    @Override
    public Connection connect(String url, Sink sink) {
        // OkHttp takes a ws:// or wss:// URL as it is.
        WebSocket ws = client.newWebSocket(new Request.Builder().url(url).build(),
                new WebSocketListener() {
                    @Override
                    public void onOpen(WebSocket w, Response response) {
                        sink.opened();
                    }

                    @Override
                    public void onMessage(WebSocket w, String text) {
                        sink.message(text);
                    }

                    @Override
                    public void onClosing(WebSocket w, int code, String reason) {
                        w.close(1000, null);
                        sink.closed(null);
                    }

                    @Override
                    public void onClosed(WebSocket w, int code, String reason) {
                        sink.closed(null);
                    }

                    @Override
                    public void onFailure(WebSocket w, Throwable t, Response response) {
                        sink.closed(t);
                    }
                });
        return ws::cancel;
    }
}
