package org.tarn;

/**
 * Told of every refresh of a {@link TarnClient#watch watch}, on the executor
 * the watch was given.
 */
public interface RefreshListener {
    /**
     * One refresh: its figures, tasks and the events since the one before.
     * Every event of a watch comes once, in one refresh.
     *
     * @param refresh the refresh
     */
    void onRefresh(Refresh refresh);

    /**
     * A refresh failed; the watch tries again at the next period (or
     * notification), and that refresh tells what this one missed.
     *
     * @param error the failure
     */
    default void onError(TarnException error) {}
}
