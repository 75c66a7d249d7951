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
     * A refresh failed, or {@link #onRefresh} threw a RuntimeException (then
     * of status {@link TarnException#EUNKNOWN}, with it as the cause); the
     * watch goes on and tries again at the next period (or notification),
     * and that refresh tells what this one missed.
     *
     * @param error the failure
     */
    default void onError(TarnException error) {}

    /**
     * The watch stopped by itself and calls the listener no more: the
     * listener or the transport threw a {@link java.lang.Error}, or the
     * executor failed with a RuntimeException other than
     * {@link java.util.concurrent.RejectedExecutionException} (a rejecting
     * executor stops the watch without this call). Called once, on the
     * executor, or on the watch's own thread when the executor failed; never
     * after {@link Watch#close()}. {@link Watch#isRunning()} is false by then.
     *
     * @param cause what stopped it
     */
    default void onStop(Throwable cause) {}
}
