package org.tarn;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;

/**
 * One download as the daemon reported it in a listing: a snapshot copied out
 * of the library in full, so it stays valid and unchanged whatever the
 * library does next. Immutable and safe to share between threads.
 *
 * <p>The byte counts and speeds are unsigned 64-bit numbers held in a
 * {@code long}; {@link Long#toUnsignedString(long)} prints them. Every text
 * is whole, however long. A field the daemon did not send, or sent in a form
 * that is not its own (a text that is not a string, a figure that is not an
 * unsigned 64-bit number), reads as 0 or as the empty text; the time left,
 * the error code, the upload length and the seeders have marks of their own
 * for it, given at each.
 */
public final class Task {
    /** A download's state, as the daemon's status word names it. */
    public enum Status {
        /** Downloading or seeding ("active"). */
        ACTIVE,
        /** Queued ("waiting"). */
        WAITING,
        /** Paused ("paused"). */
        PAUSED,
        /** Stopped by an error ("error"). */
        ERROR,
        /** Finished ("complete"). */
        COMPLETE,
        /** Removed by the user ("removed"). */
        REMOVED,
        /** A word this version of the binding does not know;
         *  {@link Task#statusText()} gives it. */
        UNKNOWN;

        /**
         * The state a status word names.
         *
         * @param word the daemon's word, such as "active"
         * @return its state; {@link #UNKNOWN} for any other text, null included
         */
        public static Status of(String word) {
            if (word == null) return UNKNOWN;
            switch (word) {
                case "active":
                    return ACTIVE;
                case "waiting":
                    return WAITING;
                case "paused":
                    return PAUSED;
                case "error":
                    return ERROR;
                case "complete":
                    return COMPLETE;
                case "removed":
                    return REMOVED;
                default:
                    return UNKNOWN;
            }
        }
    }

    private final String gid;
    private final Status status;
    private final String statusText;
    private final String dir;
    private final String displayName;
    private final long totalLength;
    private final long completedLength;
    private final long downloadSpeed;
    private final long uploadSpeed;
    private final long connections;
    private final boolean hasErrorCode;
    private final long errorCode;
    private final String errorMessage;
    private final int progressPermille;
    private final long etaSeconds;
    private final List<TaskFile> files;
    private final String infoHash;
    private final List<String> followedBy;
    private final String following;
    private final String belongsTo;
    private final long uploadLength;
    private final long numSeeders;

    Task(String gid, String status, String dir, String displayName, long totalLength,
            long completedLength, long downloadSpeed, long uploadSpeed, long connections,
            boolean hasErrorCode, long errorCode, String errorMessage, int progressPermille,
            long etaSeconds, TaskFile[] files) {
        this(gid, status, dir, displayName, totalLength, completedLength, downloadSpeed,
                uploadSpeed, connections, hasErrorCode, errorCode, errorMessage, progressPermille,
                etaSeconds, files, "", "", "", "", -1, -1);
    }

    Task(String gid, String status, String dir, String displayName, long totalLength,
            long completedLength, long downloadSpeed, long uploadSpeed, long connections,
            boolean hasErrorCode, long errorCode, String errorMessage, int progressPermille,
            long etaSeconds, TaskFile[] files, String infoHash, String followedBy,
            String following, String belongsTo, long uploadLength, long numSeeders) {
        this.infoHash = infoHash;
        this.followedBy = followedBy.isEmpty() ? Collections.<String>emptyList()
                : Collections.unmodifiableList(Arrays.asList(followedBy.split(",")));
        this.following = following;
        this.belongsTo = belongsTo;
        this.uploadLength = uploadLength;
        this.numSeeders = numSeeders;
        this.gid = gid;
        this.status = Status.of(status);
        this.statusText = status;
        this.dir = dir;
        this.displayName = displayName;
        this.totalLength = totalLength;
        this.completedLength = completedLength;
        this.downloadSpeed = downloadSpeed;
        this.uploadSpeed = uploadSpeed;
        this.connections = connections;
        this.hasErrorCode = hasErrorCode;
        this.errorCode = errorCode;
        this.errorMessage = errorMessage;
        this.progressPermille = progressPermille;
        this.etaSeconds = etaSeconds;
        this.files = Collections.unmodifiableList(Arrays.asList(files));
    }

    // The tasks of one listing: a count, then each task as the native side
    // wrote it.
    static List<Task> read(Batch b) {
        int count = (int) b.number();
        List<Task> out = new ArrayList<>(count);
        for (int i = 0; i < count; i++) {
            String gid = b.text(), status = b.text(), dir = b.text(), name = b.text();
            String errorMessage = b.text();
            String infoHash = b.text(), followedBy = b.text(), following = b.text();
            String belongsTo = b.text();
            long total = b.number(), completed = b.number(), down = b.number(), up = b.number();
            long conns = b.number(), errorCode = b.number();
            boolean hasErrorCode = b.number() != 0;
            int permille = (int) b.number();
            long eta = b.number();
            long uploadLength = b.number(), seeders = b.number();
            TaskFile[] files = new TaskFile[(int) b.number()];
            for (int f = 0; f < files.length; f++) {
                String path = b.text();
                long length = b.number();
                boolean selected = b.number() != 0;
                files[f] = new TaskFile(path, length, selected, b.number());
            }
            out.add(new Task(gid, status, dir, name, total, completed, down, up, conns,
                    hasErrorCode, errorCode, errorMessage, permille, eta, files, infoHash,
                    followedBy, following, belongsTo, uploadLength, seeders));
        }
        return Collections.unmodifiableList(out);
    }

    /**
     * The download's GID, the daemon's handle for it.
     *
     * @return 16 hexadecimal digits as the daemon sent them
     */
    public String gid() {
        return gid;
    }

    /**
     * The download's state.
     *
     * @return the state; {@link Status#UNKNOWN} for a word the daemon may add
     *     later (the word itself is {@link #statusText()})
     */
    public Status status() {
        return status;
    }

    /**
     * The download's status word as the daemon sent it.
     *
     * @return "active", "waiting", "paused", "error", "complete", "removed",
     *     or a word of a later daemon
     */
    public String statusText() {
        return statusText;
    }

    /**
     * The download directory on the daemon's machine.
     *
     * @return the directory; empty when the daemon sent none
     */
    public String dir() {
        return dir;
    }

    /**
     * A name to show: the torrent's name, else the last component of the
     * first file path.
     *
     * @return the name; may be empty
     */
    public String displayName() {
        return displayName;
    }

    /**
     * The download's total length.
     *
     * @return bytes; 0 while unknown
     */
    public long totalLength() {
        return totalLength;
    }

    /**
     * The bytes downloaded so far.
     *
     * @return bytes
     */
    public long completedLength() {
        return completedLength;
    }

    /**
     * The current download speed.
     *
     * @return bytes per second
     */
    public long downloadSpeed() {
        return downloadSpeed;
    }

    /**
     * The current upload speed.
     *
     * @return bytes per second
     */
    public long uploadSpeed() {
        return uploadSpeed;
    }

    /**
     * The number of open connections.
     *
     * @return connections
     */
    public long connections() {
        return connections;
    }

    /**
     * Whether the daemon sent an error code for the download, as a figure.
     *
     * @return true when {@link #errorCode()} is meaningful; false also for a
     *     code that does not read as a figure
     */
    public boolean hasErrorCode() {
        return hasErrorCode;
    }

    /**
     * The daemon's error code for the download (0 for none, as the daemon
     * counts).
     *
     * @return the code; 0 when {@link #hasErrorCode()} is false
     */
    public long errorCode() {
        return errorCode;
    }

    /**
     * The daemon's error message for the download.
     *
     * @return the message; empty when there is none
     */
    public String errorMessage() {
        return errorMessage;
    }

    /**
     * Progress in thousandths, rounded down.
     *
     * @return 0 to 1000; 1000 for a download of unknown length (a total
     *     length of 0) that has bytes; 0 when the daemon sent no total or no
     *     completed length, or one that does not read as a figure
     */
    public int progressPermille() {
        return progressPermille;
    }

    /**
     * The estimated time left: the remaining bytes over the current download
     * speed, rounded up.
     *
     * @return seconds, 0 once complete; -1 when unknown (no speed, the total
     *     length not known yet, or a length or speed that does not read as a
     *     figure). Unsigned as the byte counts are: an estimate of 2^63
     *     seconds or more, which only a garbled figure gives, reads as a
     *     negative number ({@link Long#toUnsignedString(long)} prints it),
     *     and one of 2^64-1 seconds as -1
     */
    public long etaSeconds() {
        return etaSeconds;
    }

    /**
     * The number of files the download lists.
     *
     * @return {@code files().size()}
     */
    public int fileCount() {
        return files.size();
    }

    /**
     * The download's files, in the daemon's order. An entry of the daemon's
     * list that is not an object is a file too, with an empty path, length
     * 0, not selected.
     *
     * @return an unmodifiable list
     */
    public List<TaskFile> files() {
        return files;
    }

    /**
     * A torrent's info hash. Given by the listings and a {@link TarnClient}'s
     * refreshes, the static {@link Tarn#refresh} included.
     *
     * @return 40 hexadecimal digits; empty for a download that is no torrent
     */
    public String infoHash() {
        return infoHash;
    }

    /**
     * The downloads this one gave: a magnet's torrent, a Metalink's or a
     * torrent file's downloads (the listings and a {@link TarnClient}'s
     * refreshes, the static {@link Tarn#refresh} included).
     *
     * @return their GIDs, unmodifiable; empty when none
     */
    public List<String> followedBy() {
        return followedBy;
    }

    /**
     * The download this one came from, the reverse of {@link #followedBy()}
     * (the listings and a {@link TarnClient}'s refreshes).
     *
     * @return its GID; empty when none
     */
    public String following() {
        return following;
    }

    /**
     * The download this one belongs to, such as the Metalink it is a file of
     * (the listings and a {@link TarnClient}'s refreshes).
     *
     * @return its GID; empty when none
     */
    public String belongsTo() {
        return belongsTo;
    }

    /**
     * The bytes uploaded (the listings and a {@link TarnClient}'s refreshes).
     *
     * @return an unsigned 64-bit count; -1 when the daemon did not give it
     */
    public long uploadLength() {
        return uploadLength;
    }

    /**
     * The seeders a torrent is connected to (the listings and a
     * {@link TarnClient}'s refreshes).
     *
     * @return the count; -1 when the daemon did not give it (no torrent)
     */
    public long numSeeders() {
        return numSeeders;
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (!(o instanceof Task)) return false;
        Task t = (Task) o;
        return totalLength == t.totalLength && completedLength == t.completedLength
                && downloadSpeed == t.downloadSpeed && uploadSpeed == t.uploadSpeed
                && connections == t.connections && hasErrorCode == t.hasErrorCode
                && errorCode == t.errorCode && progressPermille == t.progressPermille
                && etaSeconds == t.etaSeconds
                && gid.equals(t.gid) && statusText.equals(t.statusText) && dir.equals(t.dir)
                && displayName.equals(t.displayName) && errorMessage.equals(t.errorMessage)
                && files.equals(t.files) && uploadLength == t.uploadLength
                && numSeeders == t.numSeeders && infoHash.equals(t.infoHash)
                && followedBy.equals(t.followedBy) && following.equals(t.following)
                && belongsTo.equals(t.belongsTo);
    }

    @Override
    public int hashCode() {
        return Objects.hash(gid, statusText, dir, displayName, totalLength, completedLength,
                downloadSpeed, uploadSpeed, connections, hasErrorCode, errorCode, errorMessage,
                progressPermille, etaSeconds, files, infoHash, followedBy, following, belongsTo,
                uploadLength, numSeeders);
    }

    @Override
    public String toString() {
        return "Task{" + gid + " " + statusText + " " + displayName + " "
                + Long.toUnsignedString(completedLength) + "/" + Long.toUnsignedString(totalLength)
                + (hasErrorCode ? " error " + errorCode : "") + "}";
    }
}
