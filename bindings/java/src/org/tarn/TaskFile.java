package org.tarn;

import java.util.Objects;

/** One file of a {@link Task}: its path, length and whether it is selected. Immutable. */
public final class TaskFile {
    private final String path;
    private final long length;
    private final boolean selected;

    TaskFile(String path, long length, boolean selected) {
        this.path = path;
        this.length = length;
        this.selected = selected;
    }

    /**
     * The file's path on the daemon's machine.
     *
     * @return the path; empty when the daemon sent none
     */
    public String path() {
        return path;
    }

    /**
     * The file's length.
     *
     * @return the length in bytes, an unsigned 64-bit number
     */
    public long length() {
        return length;
    }

    /**
     * Whether the file is selected for download.
     *
     * @return true when it is
     */
    public boolean selected() {
        return selected;
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (!(o instanceof TaskFile)) return false;
        TaskFile f = (TaskFile) o;
        return length == f.length && selected == f.selected && path.equals(f.path);
    }

    @Override
    public int hashCode() {
        return Objects.hash(path, length, selected);
    }

    @Override
    public String toString() {
        return "TaskFile{" + path + ", " + Long.toUnsignedString(length) + (selected ? "" : ", unselected") + "}";
    }
}
