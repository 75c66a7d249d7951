package org.tarn;

import java.util.ArrayList;
import java.util.Collections;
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
    private final long flags;

    Refresh(List<Task> tasks, List<Event> events, long[] stats) {
        this.tasks = tasks;
        this.events = events;
        this.downloadSpeed = stats[0];
        this.uploadSpeed = stats[1];
        this.numActive = stats[2];
        this.numWaiting = stats[3];
        this.numStopped = stats[4];
        // A client's refresh carries the snapshot's flags in a sixth slot.
        this.flags = stats.length > 5 ? stats[5] : 0;
    }

    // One refresh as the native side copied it: the tasks, the event count
    // and each event's kind (the library's number) and GID, and in a fourth slot the five figures.
    static Refresh read(Object[] arrays) {
        Batch b = new Batch(arrays);
        List<Task> tasks = Task.read(b);
        int n = (int) b.number();
        List<Event> events = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            Event.Kind kind = Event.kindOf(b.number());
            events.add(new Event(b.text(), kind));
        }
        return new Refresh(tasks, Collections.unmodifiableList(events), (long[]) arrays[3]);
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
     * Whether the daemon has more waiting downloads than this refresh lists
     * (the static {@link Tarn#refresh} tells it too).
     *
     * @return true when the waiting list was cut
     */
    public boolean waitingCut() {
        return (flags & Native.SNAP_WAITING_CUT) != 0;
    }

    /**
     * Whether the daemon has more stopped downloads than this refresh lists
     * (the static {@link Tarn#refresh} tells it too).
     *
     * @return true when the stopped list was cut
     */
    public boolean stoppedCut() {
        return (flags & Native.SNAP_STOPPED_CUT) != 0;
    }

    /**
     * Whether the daemon restarted since the client's previous refresh (its
     * session changed): a download that did not come back is told as
     * {@link Event.Kind#GONE} (the static {@link Tarn#refresh} tells it
     * too).
     *
     * @return true after a restart
     */
    public boolean restarted() {
        return (flags & Native.SNAP_RESTARTED) != 0;
    }

    /**
     * Whether the snapshot left tasks or files out at the library's caps
     * (1,000,000 tasks, 4,096 files a task).
     *
     * @return true when something was left out
     */
    public boolean capped() {
        return (flags & (Native.SNAP_TASKS_CAPPED | Native.SNAP_FILES_CAPPED)) != 0;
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
