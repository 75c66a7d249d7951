package org.tarn;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.net.SocketTimeoutException;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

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

    static InterruptedIOException interrupted(Throwable cause) {
        InterruptedIOException e =
                new InterruptedIOException("the calling thread was interrupted");
        if (cause != null) e.initCause(cause);
        return e;
    }

    // How often a post in progress looks at its thread's interrupt flag: a
    // blocking socket read does not see an interrupt by itself.
    static final long INTERRUPT_CHECK_MILLIS = 20;

    // Runs end once, on the timer thread, when thread is interrupted while
    // the post runs; the future is cancelled when the post ends.
    static ScheduledFuture<?> onInterrupt(Thread thread, Runnable end) {
        boolean[] done = {false};
        return Timer.POOL.scheduleWithFixedDelay(() -> {
            if (!done[0] && thread.isInterrupted()) {
                done[0] = true;
                end.run();
            }
        }, INTERRUPT_CHECK_MILLIS, INTERRUPT_CHECK_MILLIS, TimeUnit.MILLISECONDS);
    }

    static ScheduledFuture<?> after(long millis, Runnable task) {
        return Timer.POOL.schedule(task, millis, TimeUnit.MILLISECONDS);
    }

    // The one timer thread of every built-in transport, started with the
    // first post.
    private static final class Timer {
        static final ScheduledThreadPoolExecutor POOL = start();

        private static ScheduledThreadPoolExecutor start() {
            ScheduledThreadPoolExecutor pool = new ScheduledThreadPoolExecutor(1, r -> {
                Thread t = new Thread(r, "tarn-transport-deadline");
                t.setDaemon(true);
                return t;
            });
            pool.setRemoveOnCancelPolicy(true);
            return pool;
        }
    }
}
