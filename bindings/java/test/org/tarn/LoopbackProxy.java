package org.tarn;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.ArrayList;
import java.util.List;

/**
 * A TCP relay on loopback to a local port, which a test can cut (every
 * connection closed and new ones refused) and open again on the same port.
 */
final class LoopbackProxy implements AutoCloseable {
    private final int target;
    private final int port;
    private final List<Socket> open = new ArrayList<>();
    private ServerSocket server;

    LoopbackProxy(int target) throws IOException {
        this.target = target;
        ServerSocket s = new ServerSocket(0, 50, InetAddress.getLoopbackAddress());
        port = s.getLocalPort();
        accept(s);
    }

    int port() {
        return port;
    }

    /** Closes every connection and refuses new ones. */
    synchronized void cut() {
        try {
            if (server != null) server.close();
        } catch (IOException ignored) {
            // closed either way
        }
        server = null;
        for (Socket s : open) {
            try {
                s.close();
            } catch (IOException ignored) {
                // closed either way
            }
        }
        open.clear();
    }

    /** Listens again on the same port. */
    void reopen() throws IOException {
        ServerSocket s = new ServerSocket();
        s.setReuseAddress(true);
        s.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), port));
        accept(s);
    }

    @Override
    public void close() {
        cut();
    }

    private synchronized void accept(ServerSocket s) {
        server = s;
        Thread t = new Thread(() -> {
            try {
                while (true) {
                    Socket a = s.accept();
                    Socket b = new Socket(InetAddress.getLoopbackAddress(), target);
                    synchronized (this) {
                        open.add(a);
                        open.add(b);
                    }
                    pump(a, b);
                    pump(b, a);
                }
            } catch (IOException ended) {
                // cut
            }
        }, "proxy-accept");
        t.setDaemon(true);
        t.start();
    }

    private static void pump(Socket from, Socket to) {
        Thread t = new Thread(() -> {
            byte[] buf = new byte[8192];
            try (InputStream in = from.getInputStream(); OutputStream out = to.getOutputStream()) {
                for (int n; (n = in.read(buf)) >= 0;) {
                    out.write(buf, 0, n);
                    out.flush();
                }
            } catch (IOException ended) {
                // either side closed
            } finally {
                try {
                    from.close();
                    to.close();
                } catch (IOException ignored) {
                    // closed either way
                }
            }
        }, "proxy-pump");
        t.setDaemon(true);
        t.start();
    }
}
