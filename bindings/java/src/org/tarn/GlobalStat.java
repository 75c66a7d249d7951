package org.tarn;

import java.util.Objects;

/**
 * The daemon's global figures ("aria2.getGlobalStat"); a figure the daemon did not send reads as -1.
 * Immutable; built by the library in the call that read it.
 */
public final class GlobalStat {
    private final long downloadSpeed;
    private final long uploadSpeed;
    private final long numActive;
    private final long numWaiting;
    private final long numStopped;
    private final long numStoppedTotal;

    GlobalStat(long downloadSpeed, long uploadSpeed, long numActive, long numWaiting, long numStopped, long numStoppedTotal) {
        this.downloadSpeed = downloadSpeed;
        this.uploadSpeed = uploadSpeed;
        this.numActive = numActive;
        this.numWaiting = numWaiting;
        this.numStopped = numStopped;
        this.numStoppedTotal = numStoppedTotal;
    }

    /**
     * The overall download speed, bytes per second.
     *
     * @return the overall download speed, bytes per second
     */
    public long downloadSpeed() {
        return downloadSpeed;
    }

    /**
     * The overall upload speed, bytes per second.
     *
     * @return the overall upload speed, bytes per second
     */
    public long uploadSpeed() {
        return uploadSpeed;
    }

    /**
     * The number of active downloads.
     *
     * @return the number of active downloads
     */
    public long numActive() {
        return numActive;
    }

    /**
     * The number of waiting downloads.
     *
     * @return the number of waiting downloads
     */
    public long numWaiting() {
        return numWaiting;
    }

    /**
     * The number of stopped downloads in this session, up to the daemon's cap.
     *
     * @return the number of stopped downloads in this session, up to the daemon's cap
     */
    public long numStopped() {
        return numStopped;
    }

    /**
     * The number of stopped downloads in this session, uncapped.
     *
     * @return the number of stopped downloads in this session, uncapped
     */
    public long numStoppedTotal() {
        return numStoppedTotal;
    }

    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (!(other instanceof GlobalStat)) return false;
        GlobalStat o = (GlobalStat) other;
        return downloadSpeed == o.downloadSpeed && uploadSpeed == o.uploadSpeed && numActive == o.numActive && numWaiting == o.numWaiting && numStopped == o.numStopped && numStoppedTotal == o.numStoppedTotal;
    }

    @Override
    public int hashCode() {
        return Objects.hash(downloadSpeed, uploadSpeed, numActive, numWaiting, numStopped, numStoppedTotal);
    }

    @Override
    public String toString() {
        return "GlobalStat{" + "downloadSpeed=" + downloadSpeed + " " + "uploadSpeed=" + uploadSpeed + " " + "numActive=" + numActive + " " + "numWaiting=" + numWaiting + " " + "numStopped=" + numStopped + " " + "numStoppedTotal=" + numStoppedTotal + "}";
    }
}
