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
        /** A kind this version of the binding does not know. */
        UNKNOWN
    }

    private final String gid;
    private final Kind kind;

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
