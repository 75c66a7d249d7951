package org.tarn;

import java.util.Objects;

/**
 * One server a download's file is fetched from ("aria2.getServers").
 * Immutable; built by the library in the call that read it.
 */
public final class ServerInfo {
    private final long index;
    private final String uri;
    private final String currentUri;
    private final long downloadSpeed;

    ServerInfo(long index, String uri, String currentUri, long downloadSpeed) {
        this.index = index;
        this.uri = uri;
        this.currentUri = currentUri;
        this.downloadSpeed = downloadSpeed;
    }

    /**
     * The file's index, from 1.
     *
     * @return the file's index, from 1
     */
    public long index() {
        return index;
    }

    /**
     * The URI as added.
     *
     * @return the URI as added
     */
    public String uri() {
        return uri;
    }

    /**
     * The URI in use now (after redirects).
     *
     * @return the URI in use now (after redirects)
     */
    public String currentUri() {
        return currentUri;
    }

    /**
     * The speed from it, bytes per second.
     *
     * @return the speed from it, bytes per second
     */
    public long downloadSpeed() {
        return downloadSpeed;
    }

    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (!(other instanceof ServerInfo)) return false;
        ServerInfo o = (ServerInfo) other;
        return index == o.index && uri.equals(o.uri) && currentUri.equals(o.currentUri) && downloadSpeed == o.downloadSpeed;
    }

    @Override
    public int hashCode() {
        return Objects.hash(index, uri, currentUri, downloadSpeed);
    }

    @Override
    public String toString() {
        return "ServerInfo{" + "index=" + index + " " + "uri=" + uri + " " + "currentUri=" + currentUri + " " + "downloadSpeed=" + downloadSpeed + "}";
    }
}
