package org.tarn;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * A loopback HTTP server that answers every POST the way one misbehaving
 * daemon would, for the transports' bounds. It stops by itself when closed;
 * every connection ends with it.
 */
final class MisbehavingDaemon implements AutoCloseable {
    enum Mode {
        /** Reads the request and never answers. */
        SILENT,
        /** Sends the head of a large answer, then one byte every 100 ms. */
        DRIPPING,
        /** Sends an answer without end, as fast as the client reads. */
        ENDLESS,
        /** Answers with status 500 and a short body. */
        ERROR_500,
        /** Answers a JSON-RPC request with a result of "OK". */
        ANSWERING,
        /** Declares a Content-Length one byte over the cap, then sends without end. */
        DECLARED_OVER,
        /** Declares 60 MiB of body, under the cap, and sends it slowly. */
        DECLARED_60_MIB,
        /** Declares 100 bytes of body, sends 10 and closes. */
        SHORT,
        /**
         * Answers each request of a kept-alive connection with "OK" and bytes
         * beyond its Content-Length, which a client that reuses the
         * connection reads as the head of its next answer.
         */
        EXTRA
    }

    private final ServerSocket server;
    private final Mode mode;
    private final List<Socket> clients = new CopyOnWriteArrayList<>();
    private final Thread acceptor;

    MisbehavingDaemon(Mode mode) throws IOException {
        this.mode = mode;
        server = new ServerSocket(0, 16, InetAddress.getLoopbackAddress());
        acceptor = new Thread(this::acceptLoop, "misbehaving-daemon");
        acceptor.setDaemon(true);
        acceptor.start();
    }

    String endpoint() {
        return "http://127.0.0.1:" + server.getLocalPort() + "/jsonrpc";
    }

    private void acceptLoop() {
        while (!server.isClosed()) {
            try {
                Socket s = server.accept();
                clients.add(s);
                Thread t = new Thread(() -> serve(s), "misbehaving-daemon-conn");
                t.setDaemon(true);
                t.start();
            } catch (IOException e) {
                return;
            }
        }
    }

    private void serve(Socket s) {
        try (Socket socket = s) {
            String request = readRequest(socket.getInputStream());
            OutputStream out = socket.getOutputStream();
            switch (mode) {
                case SILENT:
                    while (!server.isClosed()) Thread.sleep(50);
                    break;
                case DRIPPING:
                    out.write(ascii("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            + "Content-Length: 1000000\r\n\r\n{"));
                    out.flush();
                    while (!server.isClosed()) {
                        Thread.sleep(100);
                        out.write(' ');
                        out.flush();
                    }
                    break;
                case ENDLESS:
                    out.write(ascii("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            + "Connection: close\r\n\r\n"));
                    byte[] chunk = new byte[64 * 1024];
                    java.util.Arrays.fill(chunk, (byte) ' ');
                    while (!server.isClosed()) out.write(chunk);
                    break;
                case ERROR_500:
                    answer(out, 500, "daemon trouble");
                    break;
                case ANSWERING:
                    answer(out, 200, ok(request));
                    break;
                case DECLARED_OVER:
                    out.write(ascii("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            + "Content-Length: " + (Transport.MAX_RESPONSE_BYTES + 1L) + "\r\n\r\n"));
                    byte[] spaces = new byte[64 * 1024];
                    java.util.Arrays.fill(spaces, (byte) ' ');
                    while (!server.isClosed()) out.write(spaces);
                    break;
                case DECLARED_60_MIB:
                    out.write(ascii("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            + "Content-Length: " + (60 << 20) + "\r\n\r\n"));
                    out.flush();
                    while (!server.isClosed()) {
                        Thread.sleep(50);
                        out.write(' ');
                        out.flush();
                    }
                    break;
                case SHORT:
                    out.write(ascii("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            + "Content-Length: 100\r\n\r\n{\"jsonrpc\""));
                    out.flush();
                    break;
                case EXTRA:
                    while (!request.isEmpty()) {
                        byte[] b = ok(request).getBytes(StandardCharsets.UTF_8);
                        out.write(ascii("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                + "Content-Length: " + b.length + "\r\n\r\n"));
                        out.write(b);
                        out.write(ascii("XTTP/1.1 999 beyond the Content-Length\r\n\r\n"));
                        out.flush();
                        request = readRequest(socket.getInputStream());
                    }
                    break;
            }
        } catch (IOException | InterruptedException e) {
            // The client went away, or the server closed: the connection ends.
        }
    }

    // A result of "OK" to the request's id.
    private static String ok(String request) {
        java.util.regex.Matcher m =
                java.util.regex.Pattern.compile("\"id\":(\\d+)").matcher(request);
        String id = m.find() ? m.group(1) : "1";
        return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":\"OK\"}";
    }

    private static void answer(OutputStream out, int status, String body) throws IOException {
        byte[] b = body.getBytes(StandardCharsets.UTF_8);
        out.write(ascii("HTTP/1.1 " + status + " X\r\nContent-Type: application/json\r\n"
                + "Connection: close\r\nContent-Length: " + b.length + "\r\n\r\n"));
        out.write(b);
        out.flush();
    }

    // The head up to the empty line, then Content-Length bytes of body.
    private static String readRequest(InputStream in) throws IOException {
        StringBuilder head = new StringBuilder();
        while (!head.toString().endsWith("\r\n\r\n")) {
            int c = in.read();
            if (c < 0) return "";
            head.append((char) c);
        }
        int length = 0;
        for (String line : head.toString().split("\r\n")) {
            if (line.toLowerCase(java.util.Locale.ROOT).startsWith("content-length:")) {
                length = Integer.parseInt(line.substring(15).trim());
            }
        }
        byte[] body = new byte[length];
        for (int got = 0; got < length; ) {
            int n = in.read(body, got, length - got);
            if (n < 0) break;
            got += n;
        }
        return new String(body, StandardCharsets.UTF_8);
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    @Override
    public void close() throws IOException {
        server.close();
        for (Socket s : clients) s.close();
    }
}
