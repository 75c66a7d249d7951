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
        START(Native.EVENT_START),
        /** Now paused. */
        PAUSE(Native.EVENT_PAUSE),
        /** Now removed. */
        STOP(Native.EVENT_STOP),
        /** Now complete. */
        COMPLETE(Native.EVENT_COMPLETE),
        /** Now failed. */
        ERROR(Native.EVENT_ERROR),
        /** A torrent that has all its data and stays active, seeding. */
        BT_COMPLETE(Native.EVENT_BT_COMPLETE),
        /** No longer listed at all (its result was removed or purged). */
        GONE(Native.EVENT_GONE),
        /**
         * Newly queued in the waiting list (from a {@link TarnClient}'s
         * refresh only; the daemon sends no notification for it).
         */
        WAIT(Native.EVENT_WAIT),
        /** A kind this version of the binding does not know. */
        UNKNOWN(0);

        // The library's number of the kind (TARN_EVENT_*); 0 for UNKNOWN.
        final int number;

        Kind(int number) {
            this.number = number;
        }

        /**
         * The library's word for the kind, as the C library and tarnctl
         * print it: "start", "pause", "stop", "complete", "error",
         * "bt-complete", "gone", "wait"; "unknown" for {@link #UNKNOWN}.
         *
         * @return the word, never null
         */
        public String word() {
            return Native.nEventName(number);
        }
    }

    private final String gid;
    private final Kind kind;

    // The kind of the library's event number (TARN_EVENT_*).
    static Kind kindOf(long kind) {
        for (Kind k : Kind.values()) {
            if (k.number != 0 && k.number == kind) return k;
        }
        return Kind.UNKNOWN;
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
