package org.tarn;

import java.util.concurrent.Executor;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.TimeUnit;

/**
 * Refreshes of one {@link TarnClient} on a background thread, each delivered
 * to a listener on the application's executor, and with a push source the
 * daemon's notifications fed in as they arrive, each followed by a refresh at
 * once. {@link #close()} (or the client's) stops it.
 */
public final class Watch implements AutoCloseable {
    static final long FIRST_BACKOFF_MILLIS = 100;
    static final long LAST_BACKOFF_MILLIS = 15_000;
    // A connection that stayed open this long starts the back-off afresh; one
    // that a server keeps closing at once is retried ever more slowly.
    static final long STEADY_MILLIS = 10_000;
    static final int WAITING_MAX = 100;
    static final int STOPPED_MAX = 100;

    private final TarnClient client;
    private final RefreshListener listener;
    private final Executor executor;
    private final long periodNanos;
    private final PushSource push;
    private final String pushUrl;
    private final Thread thread;

    // All below under lock.
    private final Object lock = new Object();
    private boolean stopped;
    private boolean due = true;
    private long nextRefresh;
    private PushSource.Connection connection;
    private PushSourceSink current;
    private boolean connecting;
    private long nextConnect;
    private long backoffMillis = FIRST_BACKOFF_MILLIS;

    Watch(TarnClient client, RefreshListener listener, long periodMillis, Executor executor,
            PushSource push, String pushUrl) {
        this.client = client;
        this.listener = listener;
        this.executor = executor;
        this.periodNanos = TimeUnit.MILLISECONDS.toNanos(periodMillis);
        this.push = push;
        this.pushUrl = pushUrl;
        long now = System.nanoTime();
        nextRefresh = now;
        nextConnect = now;
        thread = new Thread(this::run, "tarn-watch");
        thread.setDaemon(true);
    }

    void start() {
        thread.start();
    }

    /**
     * Stops the watch: the WebSocket is closed and no refresh runs after this.
     * Once it returns on the listener's executor, the listener is called no
     * more. Idempotent; never waits for an exchange.
     */
    @Override
    public void close() {
        halt();
    }

    // Stops the watch; true when this call stopped it.
    private boolean halt() {
        PushSource.Connection c;
        synchronized (lock) {
            if (stopped) return false;
            stopped = true;
            c = connection;
            connection = null;
            current = null;
            lock.notifyAll();
        }
        if (c != null) c.close();
        client.forget(this);
        return true;
    }

    // Stops the watch on a failure it cannot go on after, and tells the
    // listener so: on the executor when it still takes work, else here.
    private void stopOn(Throwable cause, boolean onExecutor) {
        if (!halt()) return;
        Runnable tell = () -> {
            try {
                listener.onStop(cause);
            } catch (RuntimeException ignored) {
                // nothing is left to tell it to
            }
        };
        if (onExecutor) {
            try {
                executor.execute(tell);
                return;
            } catch (RuntimeException broken) {
                // told here instead
            }
        }
        tell.run();
    }

    /**
     * Whether the watch still runs.
     *
     * @return false after {@link #close()}, and once the watch has stopped
     *     by itself ({@link RefreshListener#onStop})
     */
    public boolean isRunning() {
        synchronized (lock) {
            return !stopped;
        }
    }

    private void run() {
        while (true) {
            boolean refresh;
            boolean connect;
            synchronized (lock) {
                while (true) {
                    if (stopped) return;
                    long now = System.nanoTime();
                    refresh = due || now - nextRefresh >= 0;
                    boolean down = push != null && connection == null && !connecting;
                    connect = down && now - nextConnect >= 0;
                    if (refresh || connect) break;
                    long until = nextRefresh - now;
                    if (down) until = Math.min(until, nextConnect - now);
                    try {
                        TimeUnit.NANOSECONDS.timedWait(lock, Math.max(until, 1));
                    } catch (InterruptedException e) {
                        return;
                    }
                }
                if (refresh) due = false;
                if (connect) connecting = true;
            }
            if (connect) connect();
            if (refresh) refresh();
        }
    }

    private void connect() {
        PushSourceSink sink = new PushSourceSink();
        synchronized (lock) {
            current = sink;
        }
        PushSource.Connection c = null;
        Exception failed = null;
        try {
            c = push.connect(pushUrl, sink);
        } catch (Exception e) {
            failed = e;
        }
        boolean keep;
        synchronized (lock) {
            connecting = false;
            keep = !stopped && current == sink && !sink.ended && c != null;
            if (keep) {
                connection = c;
            } else if (!stopped && current == sink && !sink.ended) {
                sink.endLocked(failed);
            }
        }
        if (!keep && c != null) c.close();
    }

    private void refresh() {
        Refresh r;
        try {
            r = client.refresh(WAITING_MAX, STOPPED_MAX);
        } catch (TarnException e) {
            deliver(null, e);
            schedule();
            return;
        } catch (IllegalStateException e) {
            close(); // the client was closed
            return;
        } catch (RuntimeException e) {
            deliver(null, failure("the refresh threw ", e));
            schedule();
            return;
        } catch (Error e) {
            stopOn(e, true); // the transport threw it: nothing is sound after
            return;
        }
        deliver(r, null);
        schedule();
    }

    private void schedule() {
        synchronized (lock) {
            nextRefresh = System.nanoTime() + periodNanos;
        }
    }

    static TarnException failure(String what, RuntimeException e) {
        TarnException t = TarnException.own(TarnException.EUNKNOWN, what + e);
        t.initCause(e);
        return t;
    }

    // One refresh (or failure) to the listener, on the executor. A
    // RuntimeException of onRefresh goes to onError and the watch goes on;
    // an Error of the listener stops the watch (and reaches the executor's
    // thread as itself); an executor that rejects the work stops the watch
    // quietly (the application shut it down), one that fails otherwise stops
    // it with onStop.
    private void deliver(Refresh r, TarnException e) {
        Runnable task = () -> {
            if (!isRunning()) return;
            try {
                if (r != null) {
                    listener.onRefresh(r);
                } else {
                    listener.onError(e);
                }
            } catch (RuntimeException thrown) {
                if (r == null || !isRunning()) return; // onError's own: nothing left to tell
                try {
                    listener.onError(failure("the listener threw ", thrown));
                } catch (RuntimeException ignored) {
                    // the watch goes on
                }
            } catch (Error fatal) {
                stopOn(fatal, false);
                throw fatal;
            }
        };
        try {
            executor.execute(task);
        } catch (RejectedExecutionException gone) {
            close();
        } catch (RuntimeException broken) {
            stopOn(broken, false);
        }
    }

    // The sink of one connection; what it reports after the watch moved on
    // to another connection (or stopped) is dropped.
    private final class PushSourceSink implements PushSource.Sink {
        private boolean ended; // under lock
        private long openedAt; // under lock; 0 until opened

        @Override
        public void opened() {
            synchronized (lock) {
                if (current != this || ended) return;
                openedAt = System.nanoTime() | 1;
                // What happened while no WebSocket was open is found by a
                // refresh now rather than at the next period.
                due = true;
                lock.notifyAll();
            }
        }

        @Override
        public void message(String text) {
            synchronized (lock) {
                if (current != this || ended) return;
            }
            try {
                client.feed(text);
            } catch (TarnException | IllegalStateException notOne) {
                return; // not a notification (or the client is closed): nothing to tell
            }
            synchronized (lock) {
                due = true;
                lock.notifyAll();
            }
        }

        @Override
        public void closed(Throwable cause) {
            synchronized (lock) {
                if (current != this || ended) return;
                endLocked(cause);
                connection = null;
            }
        }

        void endLocked(Throwable cause) {
            ended = true;
            if (openedAt != 0 && System.nanoTime() - openedAt
                    >= TimeUnit.MILLISECONDS.toNanos(STEADY_MILLIS)) {
                backoffMillis = FIRST_BACKOFF_MILLIS;
            }
            nextConnect = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(backoffMillis);
            backoffMillis = Math.min(backoffMillis * 2, LAST_BACKOFF_MILLIS);
            lock.notifyAll();
        }
    }
}
