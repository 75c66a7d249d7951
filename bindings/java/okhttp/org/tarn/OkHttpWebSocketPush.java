package org.tarn;

import java.util.concurrent.TimeUnit;
import javax.net.SocketFactory;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.Response;
import okhttp3.WebSocket;
import okhttp3.WebSocketListener;

/**
 * The daemon's pushed notifications through OkHttp's WebSocket: the push
 * source of an Android app. Share the app's {@code OkHttpClient} with
 * {@link OkHttpTransport} to keep one connection pool.
 *
 * <p>A message (all its fragments together) longer than 1 MiB ends the
 * connection as failed before OkHttp holds it, as {@code JdkWebSocketPush}
 * does: the daemon's notifications are a few hundred bytes, and the watch
 * opens the WebSocket again with its back-off. The bound is kept on plain
 * {@code ws://} connections through a client on the default socket factory;
 * over {@code wss://}, or with a socket factory of the application's own,
 * OkHttp reads each message whole.
 */
public final class OkHttpWebSocketPush implements PushSource {
    /** The longest message: 1 MiB of frame payload, every fragment counted. */
    static final long MAX_MESSAGE_BYTES = 1 << 20;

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
        this.client = client.socketFactory() == SocketFactory.getDefault()
                ? client.newBuilder().socketFactory(new MessageCapSockets(MAX_MESSAGE_BYTES)).build()
                : client;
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
