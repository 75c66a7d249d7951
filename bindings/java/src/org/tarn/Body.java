package org.tarn;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

// The answer's bytes as a built-in transport collects them: with a known
// Content-Length, into one array of exactly that size (never copied); with
// none, in 64 KiB pieces joined once at the end. Either way, refusing an
// answer over Transport.MAX_RESPONSE_BYTES holds at most the cap and one
// piece, and a body shorter or longer than its Content-Length is an error.
final class Body {
    private static final int PIECE = 64 * 1024;

    private final long declared;
    private final byte[] exact;
    private final List<byte[]> pieces = new ArrayList<>();
    private byte[] piece;
    private int used;
    private long total;

    // declared: the Content-Length, or -1 when the answer has none.
    Body(long declared) throws IOException {
        if (declared > Transport.MAX_RESPONSE_BYTES) throw Bounds.tooLarge();
        this.declared = declared;
        this.exact = declared >= 0 ? new byte[(int) declared] : null;
    }

    void add(byte[] b, int off, int n) throws IOException {
        if (n > Transport.MAX_RESPONSE_BYTES - total) throw Bounds.tooLarge();
        if (exact != null) {
            if (n > exact.length - total) throw longer();
            System.arraycopy(b, off, exact, (int) total, n);
            total += n;
            return;
        }
        total += n;
        while (n > 0) {
            if (piece == null || used == piece.length) {
                piece = new byte[PIECE];
                pieces.add(piece);
                used = 0;
            }
            int k = Math.min(n, piece.length - used);
            System.arraycopy(b, off, piece, used, k);
            used += k;
            off += k;
            n -= k;
        }
    }

    void add(java.nio.ByteBuffer b) throws IOException {
        byte[] scratch = new byte[Math.min(b.remaining(), PIECE)];
        while (b.hasRemaining()) {
            int n = Math.min(b.remaining(), scratch.length);
            b.get(scratch, 0, n);
            add(scratch, 0, n);
        }
    }

    long size() {
        return total;
    }

    // The whole answer; an error when it ended before its Content-Length.
    byte[] finish() throws IOException {
        if (exact != null) {
            if (total < exact.length) {
                throw new IOException("the daemon's answer ended after " + total + " of the "
                        + declared + " bytes its Content-Length gives");
            }
            return exact;
        }
        byte[] out = new byte[(int) total];
        int at = 0;
        for (byte[] p : pieces) {
            int n = (int) Math.min(p.length, total - at);
            System.arraycopy(p, 0, out, at, n);
            at += n;
        }
        pieces.clear();
        return out;
    }

    private IOException longer() {
        return new IOException("the daemon's answer is longer than the " + declared
                + " bytes its Content-Length gives");
    }
}
