package org.tarn;

import java.util.Objects;

/**
 * One URI of a download's file and its state ("aria2.getUris", "aria2.getFiles").
 * Immutable; built by the library in the call that read it.
 */
public final class UriInfo {
    private final String uri;
    private final String status;

    UriInfo(String uri, String status) {
        this.uri = uri;
        this.status = status;
    }

    /**
     * The URI.
     *
     * @return the URI
     */
    public String uri() {
        return uri;
    }

    /**
     * "used" while in use, "waiting" while queued.
     *
     * @return "used" while in use, "waiting" while queued
     */
    public String status() {
        return status;
    }

    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (!(other instanceof UriInfo)) return false;
        UriInfo o = (UriInfo) other;
        return uri.equals(o.uri) && status.equals(o.status);
    }

    @Override
    public int hashCode() {
        return Objects.hash(uri, status);
    }

    @Override
    public String toString() {
        return "UriInfo{" + "uri=" + uri + " " + "status=" + status + "}";
    }
}
