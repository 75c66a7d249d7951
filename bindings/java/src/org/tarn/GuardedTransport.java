package org.tarn;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.util.concurrent.atomic.AtomicInteger;

// The application's transport as the native side calls it: marked as running
// while it runs, so that a call into the library from inside it is refused at
// once rather than waiting for the turn its own exchange holds; a
// java.lang.Error it throws kept aside, so that it reaches the caller as
// itself once the native call has unwound (the library only sees a failed
// post); and a post that a cancel or an interrupt of the calling thread
// ended remembered as cancelled.
//
// The marks are per thread: the post runs on the thread of the library call
// that needs it, a Java caller's (inside a native method) or a native thread
// the binding attached for the post.
final class GuardedTransport implements Transport {
    private static final ThreadLocal<Boolean> IN_TRANSPORT = new ThreadLocal<>();
    private static final ThreadLocal<Error> PENDING_ERROR = new ThreadLocal<>();
    private static final ThreadLocal<Boolean> CANCELLED = new ThreadLocal<>();

    private final Transport inner;
    // Counts the cancels: a post that fails after the count moved was ended
    // by one of them.
    private final AtomicInteger cancels = new AtomicInteger();

    GuardedTransport(Transport inner) {
        this.inner = inner;
    }

    @Override
    public Response post(String url, byte[] body, String contentType) throws IOException {
        IN_TRANSPORT.set(Boolean.TRUE);
        PENDING_ERROR.remove();
        CANCELLED.remove();
        int seen = cancels.get();
        try {
            return inner.post(url, body, contentType);
        } catch (Error e) {
            PENDING_ERROR.set(e);
            throw new IOException("the transport threw " + e.getClass().getName(), null);
        } catch (IOException | RuntimeException e) {
            // A cancel, or an interrupt of the calling thread (whose flag the
            // transport keeps), ended it.
            boolean interrupted = Thread.currentThread().isInterrupted();
            if (cancels.get() == seen && !interrupted) throw e;
            CANCELLED.set(Boolean.TRUE);
            if (e instanceof InterruptedIOException) throw (InterruptedIOException) e;
            throw interrupted ? Bounds.interrupted(e) : Bounds.cancelled(e);
        } finally {
            IN_TRANSPORT.remove();
        }
    }

    @Override
    public void cancel() {
        cancels.incrementAndGet();
        inner.cancel();
    }

    // Whether this thread is inside the library: in a native method (which
    // holds Native's lock) or in the transport's post.
    static boolean insideTransport() {
        return Thread.holdsLock(Native.class) || IN_TRANSPORT.get() != null;
    }

    // The start of every call: refused from inside the transport, and no
    // mark of an earlier call's post left to be read by this one.
    static void enter() throws TarnException {
        if (insideTransport()) {
            throw TarnException.own(TarnException.EINVAL,
                    "tarn was called from inside its transport");
        }
        PENDING_ERROR.remove();
        CANCELLED.remove();
    }

    // The same for calls that cannot throw TarnException.
    static void enterUnchecked() {
        if (insideTransport()) {
            throw new IllegalStateException("tarn was called from inside its transport");
        }
        PENDING_ERROR.remove();
        CANCELLED.remove();
    }

    // The Error this thread's last post threw, taken; null when none.
    static Error takeError() {
        Error e = PENDING_ERROR.get();
        PENDING_ERROR.remove();
        return e;
    }

    // Whether this thread's last post was ended by a cancel, taken.
    static boolean takeCancelled() {
        boolean c = CANCELLED.get() != null;
        CANCELLED.remove();
        return c;
    }
}
