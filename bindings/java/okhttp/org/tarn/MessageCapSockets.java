package org.tarn;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.Socket;
import javax.net.SocketFactory;

// Sockets for OkHttp's WebSocket that bound each message: OkHttp reads a
// whole message (every fragment, whatever length a frame header claims) into
// memory before telling it, so the cap has to sit below it, on the bytes as
// they come. The stream lets the HTTP head of the upgrade pass, then reads
// the frame headers as they go by; once the data frames of one message claim
// more than the cap in all, the read fails before OkHttp sees those bytes,
// and OkHttp drops the connection as failed. Control frames do not count.
// Plain ws:// only: under TLS this socket carries ciphertext, and OkHttp
// layers its TLS socket over it. These are the platform's plain sockets, so
// they stand in only for a client on the default socket factory.
final class MessageCapSockets extends SocketFactory {
    private final long cap;

    MessageCapSockets(long cap) {
        this.cap = cap;
    }

    @Override
    public Socket createSocket() {
        return new CappedSocket(cap);
    }

    // OkHttp makes unconnected sockets and connects them itself; these are
    // for completeness.
    @Override
    public Socket createSocket(String host, int port) throws IOException {
        Socket s = createSocket();
        s.connect(new java.net.InetSocketAddress(host, port));
        return s;
    }

    @Override
    public Socket createSocket(String host, int port, InetAddress local, int localPort)
            throws IOException {
        Socket s = createSocket();
        s.bind(new java.net.InetSocketAddress(local, localPort));
        s.connect(new java.net.InetSocketAddress(host, port));
        return s;
    }

    @Override
    public Socket createSocket(InetAddress host, int port) throws IOException {
        Socket s = createSocket();
        s.connect(new java.net.InetSocketAddress(host, port));
        return s;
    }

    @Override
    public Socket createSocket(InetAddress host, int port, InetAddress local, int localPort)
            throws IOException {
        Socket s = createSocket();
        s.bind(new java.net.InetSocketAddress(local, localPort));
        s.connect(new java.net.InetSocketAddress(host, port));
        return s;
    }

    private static final class CappedSocket extends Socket {
        private final long cap;
        private InputStream in;

        CappedSocket(long cap) {
            this.cap = cap;
        }

        @Override
        public synchronized InputStream getInputStream() throws IOException {
            if (in == null) in = new FrameCap(super.getInputStream(), cap);
            return in;
        }
    }

    // Follows the frames of the server's side of one WebSocket connection.
    static final class FrameCap extends FilterInputStream {
        private static final int HEAD = 0, B0 = 1, B1 = 2, LENGTH = 3, MASK = 4, PAYLOAD = 5;
        private final long cap;
        private int state = HEAD;
        private int headTail;       // the last four bytes of the HTTP head
        private boolean fin;
        private boolean data;
        private boolean masked;
        private int lengthBytes;
        private long length;
        private int maskBytes;
        private long left;          // payload bytes of this frame still to come
        private long message;       // the data bytes of the message so far

        FrameCap(InputStream in, long cap) {
            super(in);
            this.cap = cap;
        }

        @Override
        public int read() throws IOException {
            int c = super.read();
            if (c >= 0) follow(new byte[] {(byte) c}, 0, 1);
            return c;
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            int n = super.read(b, off, len);
            if (n > 0) follow(b, off, n);
            return n;
        }

        @Override
        public long skip(long n) throws IOException {
            byte[] buf = new byte[(int) Math.min(Math.max(n, 0), 8192)];
            int got = read(buf, 0, buf.length);
            return Math.max(got, 0);
        }

        private void follow(byte[] b, int off, int n) throws IOException {
            int end = off + n;
            for (int i = off; i < end; ) {
                if (state == PAYLOAD) {
                    long take = Math.min(left, end - i);
                    i += (int) take;
                    left -= take;
                    if (left == 0) frameDone();
                    continue;
                }
                int c = b[i++] & 0xff;
                switch (state) {
                    case HEAD:
                        headTail = (headTail << 8) | c;
                        if (headTail == 0x0d0a0d0a) state = B0;
                        break;
                    case B0:
                        fin = (c & 0x80) != 0;
                        data = (c & 0x08) == 0; // opcodes 0-7: continuation, text, binary
                        state = B1;
                        break;
                    case B1:
                        masked = (c & 0x80) != 0;
                        int l7 = c & 0x7f;
                        length = 0;
                        if (l7 < 126) {
                            length = l7;
                            headerDone();
                        } else {
                            lengthBytes = l7 == 126 ? 2 : 8;
                            state = LENGTH;
                        }
                        break;
                    case LENGTH:
                        // A length of 2^63 or more reads as negative: over any cap.
                        length = (length << 8) | c;
                        if (--lengthBytes == 0) {
                            if (length < 0) length = Long.MAX_VALUE;
                            headerDone();
                        }
                        break;
                    case MASK:
                        if (--maskBytes == 0) payload();
                        break;
                    default:
                        throw new IllegalStateException();
                }
            }
        }

        private void headerDone() throws IOException {
            if (data) {
                if (length > cap - message) {
                    throw new IOException("a WebSocket message of more than " + (cap >> 20)
                            + " MiB");
                }
                message += length;
            }
            if (masked) {
                maskBytes = 4;
                state = MASK;
            } else {
                payload();
            }
        }

        private void payload() {
            left = length;
            state = PAYLOAD;
            if (left == 0) frameDone();
        }

        private void frameDone() {
            if (data && fin) message = 0;
            state = B0;
        }
    }
}
