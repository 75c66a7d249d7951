package org.tarn;

import java.util.Objects;

/**
 * What happened to one download between two {@link Tarn#refresh refreshes}.
 * Events describe the change from one refresh's state to the next, so
 * several changes between two refreshes give one event, for the final state.
 * Immutable.
 */
public final class Event {
    /** The kinds of change, named after the daemon's own notifications. */
    public enum Kind {
        /** Now active: started or resumed, or new and active. */
        START,
        /** Now paused. */
        PAUSE,
        /** Now removed. */
        STOP,
        /** Now complete. */
        COMPLETE,
        /** Now failed. */
        ERROR,
        /** A torrent that has all its data and stays active, seeding. */
        BT_COMPLETE,
        /** No longer listed at all (its result was removed or purged). */
        GONE,
        /**
         * Newly queued in the waiting list (from a {@link TarnClient}'s
         * refresh only; the daemon sends no notification for it).
         */
        WAIT,
        /** A kind this version of the binding does not know. */
        UNKNOWN
    }

    private final String gid;
    private final Kind kind;

    // The kind of the library's event number (TARN_EVENT_*).
    static Kind kindOf(long kind) {
        switch ((int) Math.max(Math.min(kind, Integer.MAX_VALUE), Integer.MIN_VALUE)) {
            case Native.EVENT_START:
                return Kind.START;
            case Native.EVENT_PAUSE:
                return Kind.PAUSE;
            case Native.EVENT_STOP:
                return Kind.STOP;
            case Native.EVENT_COMPLETE:
                return Kind.COMPLETE;
            case Native.EVENT_ERROR:
                return Kind.ERROR;
            case Native.EVENT_BT_COMPLETE:
                return Kind.BT_COMPLETE;
            case Native.EVENT_GONE:
                return Kind.GONE;
            case Native.EVENT_WAIT:
                return Kind.WAIT;
            default:
                return Kind.UNKNOWN;
        }
    }

    Event(String gid, Kind kind) {
        this.gid = gid;
        this.kind = kind;
    }

    /**
     * The download's GID.
     *
     * @return the GID
     */
    public String gid() {
        return gid;
    }

    /**
     * What happened.
     *
     * @return the kind
     */
    public Kind kind() {
        return kind;
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (!(o instanceof Event)) return false;
        Event e = (Event) o;
        return gid.equals(e.gid) && kind == e.kind;
    }

    @Override
    public int hashCode() {
        return Objects.hash(gid, kind);
    }

    @Override
    public String toString() {
        return kind + " " + gid;
    }
}
