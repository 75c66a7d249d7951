package org.tarn;

import java.util.Objects;

/**
 * The daemon's session ("aria2.getSessionInfo").
 * Immutable; built by the library in the call that read it.
 */
public final class SessionInfo {
    private final String sessionId;

    SessionInfo(String sessionId) {
        this.sessionId = sessionId;
    }

    /**
     * The session's id; it changes when the daemon restarts.
     *
     * @return the session's id; it changes when the daemon restarts
     */
    public String sessionId() {
        return sessionId;
    }

    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (!(other instanceof SessionInfo)) return false;
        SessionInfo o = (SessionInfo) other;
        return sessionId.equals(o.sessionId);
    }

    @Override
    public int hashCode() {
        return Objects.hash(sessionId);
    }

    @Override
    public String toString() {
        return "SessionInfo{" + "sessionId=" + sessionId + "}";
    }
}
