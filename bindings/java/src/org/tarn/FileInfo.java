package org.tarn;

import java.util.List;
import java.util.Objects;

/**
 * One file of a download ("aria2.getFiles"); byte counts are unsigned 64-bit numbers in a long.
 * Immutable; built by the library in the call that read it.
 */
public final class FileInfo {
    private final long index;
    private final String path;
    private final long length;
    private final long completedLength;
    private final boolean selected;
    private final List<UriInfo> uris;

    FileInfo(long index, String path, long length, long completedLength, boolean selected, List<UriInfo> uris) {
        this.index = index;
        this.path = path;
        this.length = length;
        this.completedLength = completedLength;
        this.selected = selected;
        this.uris = uris;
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
     * The file's path on the daemon's machine.
     *
     * @return the file's path on the daemon's machine
     */
    public String path() {
        return path;
    }

    /**
     * The file's length in bytes.
     *
     * @return the file's length in bytes
     */
    public long length() {
        return length;
    }

    /**
     * The bytes of it downloaded so far.
     *
     * @return the bytes of it downloaded so far
     */
    public long completedLength() {
        return completedLength;
    }

    /**
     * Whether it is selected for download.
     *
     * @return whether it is selected for download
     */
    public boolean selected() {
        return selected;
    }

    /**
     * Its URIs, as an unmodifiable list.
     *
     * @return its URIs, as an unmodifiable list
     */
    public List<UriInfo> uris() {
        return uris;
    }

    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (!(other instanceof FileInfo)) return false;
        FileInfo o = (FileInfo) other;
        return index == o.index && path.equals(o.path) && length == o.length && completedLength == o.completedLength && selected == o.selected && uris.equals(o.uris);
    }

    @Override
    public int hashCode() {
        return Objects.hash(index, path, length, completedLength, selected, uris);
    }

    @Override
    public String toString() {
        return "FileInfo{" + "index=" + index + " " + "path=" + path + " " + "length=" + length + " " + "completedLength=" + completedLength + " " + "selected=" + selected + " " + "uris=" + uris + "}";
    }
}
