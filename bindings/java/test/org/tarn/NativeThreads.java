package org.tarn;

/** The test hook of native_threads.cpp. */
final class NativeThreads {
    static {
        System.load(System.getProperty("org.tarn.testhook"));
    }

    private NativeThreads() {}

    /** Runs tarn_get_version() on count fresh native threads; the number that succeeded. */
    static native int getVersionOnFreshThreads(int count);
}
