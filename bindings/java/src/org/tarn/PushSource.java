package org.tarn;

/**
 * A WebSocket to the daemon, through which it pushes its notifications
 * (aria2c serves them on the RPC port, at the same path). A
 * {@link TarnClient} with a push source opens one connection per
 * {@link TarnClient#watch watch} and opens another, after a back-off, when
 * one ends. {@code JdkWebSocketPush} (tarn-jdk.jar) and
 * {@code OkHttpWebSocketPush} (tarn-okhttp.jar) are the built-in ones.
 */
public interface PushSource {
    /** What a connection reports; its methods may be called on any thread. */
    interface Sink {
        /** The WebSocket is open. */
        void opened();

        /**
         * One whole text message arrived.
         *
         * @param text the message
         */
        void message(String text);

        /**
         * The WebSocket ended, or could not be opened; nothing more comes
         * from this connection. Calling it more than once is harmless.
         *
         * @param cause what ended it; null for a close by either side
         */
        void closed(Throwable cause);
    }

    /** One connection, which the watch closes when it stops. */
    interface Connection {
        /** Ends the connection at once, without waiting; idempotent. */
        void close();
    }

    /**
     * Starts opening a WebSocket; it need not be open when this returns.
     *
     * @param url the daemon's WebSocket URL, {@code ws://} or {@code wss://}
     * @param sink where the connection reports
     * @return the connection
     * @throws Exception when the connection cannot even be started (the
     *     watch then tries again later, as after {@link Sink#closed})
     */
    Connection connect(String url, Sink sink) throws Exception;
}
