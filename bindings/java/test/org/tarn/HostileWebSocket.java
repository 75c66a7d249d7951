package org.tarn;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * A loopback WebSocket server that accepts the upgrade and then sends what
 * one hostile daemon would: frames given as a list of (header, payload
 * length) pairs, payloads of 'a', the connection held open after them.
 */
final class HostileWebSocket implements AutoCloseable {
    /** One frame: its first byte (FIN and opcode) and its payload's length. */
    static final class Frame {
        final int b0;
        final long claimed;
        final long sent;

        Frame(int b0, long claimed, long sent) {
            this.b0 = b0;
            this.claimed = claimed;
            this.sent = sent;
        }
    }

    private final ServerSocket server;
    private final List<Frame> frames;
    private final List<Socket> clients = new CopyOnWriteArrayList<>();
    /** The WebSocket upgrades asked for so far. */
    final java.util.concurrent.atomic.AtomicInteger upgrades =
            new java.util.concurrent.atomic.AtomicInteger();

    HostileWebSocket(List<Frame> frames) throws IOException {
        this.frames = frames;
        server = new ServerSocket(0, 16, InetAddress.getLoopbackAddress());
        Thread t = new Thread(this::acceptLoop, "hostile-websocket");
        t.setDaemon(true);
        t.start();
    }

    String url() {
        return "ws://127.0.0.1:" + server.getLocalPort() + "/jsonrpc";
    }

    private void acceptLoop() {
        while (!server.isClosed()) {
            try {
                Socket s = server.accept();
                clients.add(s);
                Thread t = new Thread(() -> serve(s), "hostile-websocket-conn");
                t.setDaemon(true);
                t.start();
            } catch (IOException e) {
                return;
            }
        }
    }

    private void serve(Socket s) {
        try (Socket socket = s) {
            InputStream in = socket.getInputStream();
            StringBuilder head = new StringBuilder();
            while (!head.toString().endsWith("\r\n\r\n")) {
                int c = in.read();
                if (c < 0) return;
                head.append((char) c);
            }
            if (!head.toString().toLowerCase(java.util.Locale.ROOT)
                            .contains("upgrade: websocket")) {
                return; // a post: no answer
            }
            upgrades.incrementAndGet();
            String key = "";
            for (String line : head.toString().split("\r\n")) {
                if (line.toLowerCase(java.util.Locale.ROOT).startsWith("sec-websocket-key:")) {
                    key = line.substring(18).trim();
                }
            }
            String accept = Base64.getEncoder().encodeToString(MessageDigest.getInstance("SHA-1")
                    .digest((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
                            .getBytes(StandardCharsets.US_ASCII)));
            OutputStream out = socket.getOutputStream();
            out.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    + "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n")
                    .getBytes(StandardCharsets.US_ASCII));
            byte[] chunk = new byte[64 * 1024];
            java.util.Arrays.fill(chunk, (byte) 'a');
            for (Frame f : frames) {
                out.write(f.b0);
                if (f.claimed < 126) {
                    out.write((int) f.claimed);
                } else if (f.claimed <= 0xffff) {
                    out.write(126);
                    out.write((int) (f.claimed >> 8));
                    out.write((int) f.claimed);
                } else {
                    out.write(127);
                    for (int i = 7; i >= 0; i--) out.write((int) (f.claimed >>> (8 * i)));
                }
                for (long left = f.sent; left > 0; ) {
                    int n = (int) Math.min(left, chunk.length);
                    out.write(chunk, 0, n);
                    left -= n;
                }
                out.flush();
            }
            while (!server.isClosed() && in.read() >= 0) {
                // held open until the client goes or the server closes
            }
        } catch (Exception e) {
            // the client went away, or the server closed
        }
    }

    @Override
    public void close() throws IOException {
        server.close();
        for (Socket s : clients) s.close();
    }
}
