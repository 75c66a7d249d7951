package org.tarn;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.net.SocketTimeoutException;

// What the built-in transports share: checks of their bounds and the texts
// of a post that a bound or a cancel ended, the same from every transport.
final class Bounds {
    private Bounds() {}

    static long positive(long millis, String name) {
        if (millis <= 0) throw new IllegalArgumentException(name + " must be above 0: " + millis);
        return millis;
    }

    static int positiveInt(long millis, String name) {
        if (positive(millis, name) > Integer.MAX_VALUE) {
            throw new IllegalArgumentException(name + " must be at most " + Integer.MAX_VALUE
                    + ": " + millis);
        }
        return (int) millis;
    }

    static IOException tooLarge() {
        return new IOException("the daemon's answer is larger than "
                + (Transport.MAX_RESPONSE_BYTES >> 20) + " MiB, the most a transport reads");
    }

    static InterruptedIOException cancelled(Throwable cause) {
        InterruptedIOException e = new InterruptedIOException("the post was cancelled");
        e.initCause(cause);
        return e;
    }

    static SocketTimeoutException expired(Throwable cause, String url, long timeoutMillis) {
        SocketTimeoutException e = new SocketTimeoutException(
                "no whole answer from " + url + " within " + timeoutMillis + " ms");
        e.initCause(cause);
        return e;
    }

    static SocketTimeoutException idle(String url, long idleMillis) {
        return new SocketTimeoutException(
                "the daemon at " + url + " sent nothing for " + idleMillis + " ms");
    }
}
