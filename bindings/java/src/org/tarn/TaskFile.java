package org.tarn;

import java.util.Objects;

/**
 * One file of a {@link Task}: its path, length, whether it is selected and
 * how much of it is done. Immutable.
 */
public final class TaskFile {
    private final String path;
    private final long length;
    private final boolean selected;
    private final long completedLength;

    TaskFile(String path, long length, boolean selected) {
        this(path, length, selected, -1);
    }

    TaskFile(String path, long length, boolean selected, long completedLength) {
        this.path = path;
        this.length = length;
        this.selected = selected;
        this.completedLength = completedLength;
    }

    /**
     * The bytes of the file done. Given by the listings and a
     * {@link TarnClient}'s refreshes.
     *
     * @return an unsigned 64-bit count; -1 when the daemon did not give it
     */
    public long completedLength() {
        return completedLength;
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
     * @return the length in bytes, an unsigned 64-bit number; 0 when the
     *     daemon sent none or one that does not read as a figure
     */
    public long length() {
        return length;
    }

    /**
     * Whether the file is selected for download.
     *
     * @return true when the daemon said so ("true", or the literal true);
     *     false for "false" and for any other value or none
     */
    public boolean selected() {
        return selected;
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (!(o instanceof TaskFile)) return false;
        TaskFile f = (TaskFile) o;
        return length == f.length && selected == f.selected
                && completedLength == f.completedLength && path.equals(f.path);
    }

    @Override
    public int hashCode() {
        return Objects.hash(path, length, selected, completedLength);
    }

    @Override
    public String toString() {
        return "TaskFile{" + path + ", " + Long.toUnsignedString(length) + (selected ? "" : ", unselected") + "}";
    }
}
