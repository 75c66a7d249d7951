package org.tarn;

import java.util.List;

/**
 * One {@link Tarn#refresh refresh}: the daemon's global figures, every listed
 * download (active, then waiting, then stopped) and the events since the
 * previous refresh, all from one request. Immutable.
 */
public final class Refresh {
    private final List<Task> tasks;
    private final List<Event> events;
    private final long downloadSpeed;
    private final long uploadSpeed;
    private final long numActive;
    private final long numWaiting;
    private final long numStopped;

    Refresh(List<Task> tasks, List<Event> events, long[] stats) {
        this.tasks = tasks;
        this.events = events;
        this.downloadSpeed = stats[0];
        this.uploadSpeed = stats[1];
        this.numActive = stats[2];
        this.numWaiting = stats[3];
        this.numStopped = stats[4];
    }

    /**
     * The downloads: the active ones, then the waiting, then the stopped.
     *
     * @return an unmodifiable list
     */
    public List<Task> tasks() {
        return tasks;
    }

    /**
     * What changed since the previous refresh; empty after the first.
     *
     * @return an unmodifiable list
     */
    public List<Event> events() {
        return events;
    }

    /**
     * The daemon's overall download speed.
     *
     * @return bytes per second; -1 when the daemon did not give it
     */
    public long downloadSpeed() {
        return downloadSpeed;
    }

    /**
     * The daemon's overall upload speed.
     *
     * @return bytes per second; -1 when the daemon did not give it
     */
    public long uploadSpeed() {
        return uploadSpeed;
    }

    /**
     * The number of active downloads.
     *
     * @return the daemon's count; -1 when it did not give it
     */
    public long numActive() {
        return numActive;
    }

    /**
     * The number of waiting downloads (all of them, not only those listed).
     *
     * @return the daemon's count; -1 when it did not give it
     */
    public long numWaiting() {
        return numWaiting;
    }

    /**
     * The number of stopped downloads (all of them, not only those listed).
     *
     * @return the daemon's count; -1 when it did not give it
     */
    public long numStopped() {
        return numStopped;
    }
}
