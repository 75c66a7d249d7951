package org.tarn;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Run in a JVM of 128 MiB of heap (the build gives it -Xmx128m): refusing an
 * answer over the 64 MiB cap holds at most the cap and a little more, so
 * every built-in transport refuses it with a transport error, again and
 * again, and never runs out of memory.
 */
class HeapTest {
    static java.util.stream.Stream<String> transports() {
        return BoundsTest.transports();
    }

    @ParameterizedTest
    @MethodSource("transports")
    void anOverCapAnswerIsRefusedWithinTheHeap(String name) throws Exception {
        assertTrue(Runtime.getRuntime().maxMemory() <= 160L << 20,
                "run with -Xmx128m: " + Runtime.getRuntime().maxMemory());
        Transport t = BoundsTest.make(name, 60_000);
        for (MisbehavingDaemon.Mode mode : new MisbehavingDaemon.Mode[] {
                     MisbehavingDaemon.Mode.ENDLESS, MisbehavingDaemon.Mode.DECLARED_OVER}) {
            for (int i = 0; i < 2; i++) {
                try (MisbehavingDaemon d = new MisbehavingDaemon(mode);
                     TarnClient c = TarnClient.builder().transport(t).endpoint(d.endpoint())
                                            .build()) {
                    TarnException e = assertThrows(TarnException.class, c::daemonVersion);
                    assertEquals(TarnException.Kind.TRANSPORT, e.kind(), mode + ": " + e);
                    assertTrue(e.lastError().contains("larger than 64 MiB"), mode + ": " + e);
                }
            }
        }
    }

    // A heap too full for the answer: the OutOfMemoryError reaches the
    // caller as itself, from every transport, never as a retryable
    // transport failure.
    @ParameterizedTest
    @MethodSource("transports")
    void outOfMemoryReachesTheCallerAsItself(String name) throws Exception {
        Transport t = BoundsTest.make(name, 60_000);
        try (MisbehavingDaemon d = new MisbehavingDaemon(MisbehavingDaemon.Mode.DECLARED_60_MIB);
             TarnClient c = TarnClient.builder().transport(t).endpoint(d.endpoint()).build()) {
            byte[][] ballast = {new byte[72 << 20]};
            Throwable e = assertThrows(Throwable.class, c::daemonVersion);
            ballast[0] = null;
            assertTrue(e instanceof OutOfMemoryError, String.valueOf(e));
        }
    }
}
