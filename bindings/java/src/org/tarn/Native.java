package org.tarn;

// The native methods of the JNI library (registered by its load hook) and
// the loading of that library. The static Tarn's natives that run a call,
// install the transport or the fake, or read the diagnostics and the result
// text are synchronized on this class, which is also the default
// TarnClient's turn: the library runs one call at a time on a client, and
// the texts of the default client's readers are buffers that its next call
// or reader rewrites in place, so each is copied into Java before another
// thread's call can touch it. A TarnClient's natives take its handle and no
// lock here: each client orders its own calls, and clients run in parallel.
// The operation numbers are the enums of the same names in the native
// files, which static_assert them against these.
final class Native {
    static {
        String path = System.getProperty("org.tarn.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            // Older Android linkers do not resolve a library's dependencies
            // from the application's own folder: load libtarn first.
            try {
                System.loadLibrary("tarn");
            } catch (UnsatisfiedLinkError e) {
                // Found through libtarn_jni's own search path instead.
            }
            System.loadLibrary("tarn_jni");
        }
    }

    private Native() {}

    // The configuration and the guard: the library keeps them under a short
    // lock of its own, never across an exchange, so their natives are not
    // synchronized on this class and a setter or getter never waits for
    // another thread's exchange. They take this lock instead, because the
    // endpoint getter returns the default client's one buffer for it, which
    // the next call of the getter rewrites.
    static final Object CONFIG = new Object();

    // The constants below reach the JNI code as #defines of the header that
    // javac -h writes (org_tarn_Native.h), where static_asserts hold each
    // against tarn.h or the native side's own numbers: a drift fails the
    // build.

    // TarnException's status codes: TARN_OK, TARN_E*.
    static final int OK = 0, ETRANSPORT = TarnException.ETRANSPORT, EHTTP = TarnException.EHTTP,
            ERPC = TarnException.ERPC, EPROTO = TarnException.EPROTO,
            EAUTH = TarnException.EAUTH, ENOTFOUND = TarnException.ENOTFOUND,
            EREFUSED = TarnException.EREFUSED, ENOIO = TarnException.ENOIO,
            EUNKNOWN = TarnException.EUNKNOWN, EINVAL = TarnException.EINVAL,
            ENOMEM = TarnException.ENOMEM, ENOESTIMATE = TarnException.ENOESTIMATE;
    // HostResult's codes: MIVEL_*.
    static final int HOST_OK = HostResult.OK, HOST_EAUTH = HostResult.EAUTH,
            HOST_ENOTFOUND = HostResult.ENOTFOUND, HOST_ERATELIMIT = HostResult.ERATELIMIT,
            HOST_EUNAVAILABLE = HostResult.EUNAVAILABLE, HOST_EFAILED = HostResult.EFAILED,
            HOST_EUNSUPPORTED = HostResult.EUNSUPPORTED, HOST_EINVAL = HostResult.EINVAL,
            HOST_ENOSPACE = HostResult.ENOSPACE;
    // The library's event kinds, TARN_EVENT_*, as the natives hand them over
    // (each Event.Kind carries its number).
    static final int EVENT_START = 1, EVENT_PAUSE = 2, EVENT_STOP = 3, EVENT_COMPLETE = 4,
            EVENT_ERROR = 5, EVENT_BT_COMPLETE = 6, EVENT_GONE = 7, EVENT_WAIT = 8;

    // nOp0
    static final int GET_VERSION = 0, GET_SESSION_INFO = 1, GET_GLOBAL_STAT = 2,
            GET_GLOBAL_OPTION = 3, PAUSE_ALL = 4, FORCE_PAUSE_ALL = 5, UNPAUSE_ALL = 6,
            PURGE_DOWNLOAD_RESULT = 7, SAVE_SESSION = 8, SHUTDOWN = 9, FORCE_SHUTDOWN = 10;
    // nOpGid
    static final int GET_URIS = 0, GET_FILES = 1, GET_OPTION = 2, GET_PEERS = 3,
            GET_SERVERS = 4, PAUSE = 5, FORCE_PAUSE = 6, UNPAUSE = 7, REMOVE = 8,
            FORCE_REMOVE = 9, REMOVE_DOWNLOAD_RESULT = 10;
    // nFigure
    static final int FIG_DOWNLOAD_SPEED = 0, FIG_UPLOAD_SPEED = 1, FIG_ACTIVE = 2,
            FIG_WAITING = 3, FIG_STOPPED = 4;
    // nValue
    static final int VALUE_VERSION = 0, VALUE_SESSION_INFO = 1, VALUE_GLOBAL_STAT = 2,
            VALUE_GLOBAL_OPTION = 3, VALUE_OPTION = 4, VALUE_URIS = 5, VALUE_FILES = 6,
            VALUE_PEERS = 7, VALUE_SERVERS = 8;
    // nClientList
    static final int LIST_ACTIVE = 0, LIST_WAITING = 1, LIST_STOPPED = 2, LIST_STATUS = 3;
    // nClientChangePosition: where the position counts from, TARN_POS_*.
    static final int POS_SET = 0, POS_CUR = 1, POS_END = 2;
    // The snapshot flags, TARN_SNAP_*, that a client's refresh hands over
    // (Refresh reads them).
    static final int SNAP_WAITING_CUT = 1, SNAP_STOPPED_CUT = 2, SNAP_RESTARTED = 4,
            SNAP_TASKS_CAPPED = 8, SNAP_FILES_CAPPED = 16, SNAP_EVENTS_DROPPED = 32;

    static synchronized native String nOp0(int op) throws TarnException;
    static synchronized native String nOpGid(int op, byte[] gid) throws TarnException;
    static synchronized native long nFigure(int which) throws TarnException;
    static synchronized native String nChangeOption(byte[] gid, byte[] key, byte[] value)
            throws TarnException;
    static synchronized native String nChangePosition(byte[] gid, int pos, int how)
            throws TarnException;
    static synchronized native String nChangeUri(byte[] gid, byte[] uri, int position)
            throws TarnException;
    static synchronized native String nAddUri(byte[] uri, byte[] dir, byte[] out)
            throws TarnException;
    static synchronized native String nAddMagnet(byte[] link, byte[] dir)
            throws TarnException;
    static synchronized native String nAddTorrent(byte[] bytes, byte[] dir)
            throws TarnException;
    static synchronized native void nSetTransport(Transport transport);
    static native void nSetEndpoint(byte[] url) throws TarnException;
    static native String nEndpoint();
    static native void nSetToken(byte[] token) throws TarnException;
    static native void nSetIdSeed(long seed);
    static synchronized native String nLastError();
    static synchronized native int nLastHttpCode();
    static synchronized native int nLastRpcCode();
    static synchronized native String nLastRpcMessage();
    static synchronized native String nResultJson();
    static synchronized native int nWarningCount();
    static synchronized native String nWarning(int i);
    static native String nStrerror(int code);
    static native String nEventName(int kind);
    static native String nVersion();
    static native void nArmWrites(boolean on);
    static native boolean nWritesArmed();
    static native void nArmShutdown(boolean on);
    static native boolean nShutdownArmed();
    static native String[] nOptionKeys();
    static synchronized native void nUseFake();
    static synchronized native String nCall(byte[] method, byte[] params)
            throws TarnException;
    static synchronized native String nAddUris(byte[][] uris, byte[] options,
            int position) throws TarnException;
    static synchronized native String nAddOpts(boolean metalink, byte[] bytes,
            byte[] options, int position) throws TarnException;
    static synchronized native String nHost(int op, byte[] settings, byte[] request,
            int[] status);
    static synchronized native void nFakeReset();
    static synchronized native void nFakeRoute(byte[] method, byte[] url, int mode,
            long httpStatus, byte[] text);
    static synchronized native int nFakeCalls();
    static synchronized native int nFakeWriteCalls();
    static synchronized native String nFakeLastMethod();
    static synchronized native String nFakeLastBody();
    static synchronized native String nFakeLastContentType();
    static synchronized native Object[] nValue(int op, byte[] gid) throws TarnException;

    // TarnClient: a handle per client; not synchronized on this class, so
    // clients run in parallel (each client orders its own calls).
    static native long nClientNew(boolean isDefault);
    static native void nClientFree(long client);
    static native void nClientSetTransport(long client, Transport transport);
    static native void nClientSetEndpoint(long client, byte[] url) throws TarnException;
    static native void nClientSetToken(long client, byte[] token) throws TarnException;
    static native void nClientArm(long client, boolean shutdown, boolean on);
    static native String nClientCall(long client, byte[] method, byte[] params)
            throws TarnException;
    static native String nClientAddUris(long client, byte[][] uris, byte[] options, int position)
            throws TarnException;
    static native Object[] nClientList(long client, int which, int offset, int num, byte[] gid)
            throws TarnException;
    static native void nClientFeed(long client, byte[] notification) throws TarnException;
    static native byte[] nClientBaseline(long client) throws TarnException;
    static native void nClientRestore(long client, byte[] bytes) throws TarnException;
    static native Object[] nClientValue(long client, int op, byte[] params) throws TarnException;
    static native String nClientAddBytes(long client, boolean metalink, byte[] bytes,
            byte[] options, int position) throws TarnException;
    static native Object[] nClientRefresh(long client, int waitingMax, int stoppedMax)
            throws TarnException;
    // A client's control: the library's typed calls. nClientCommand takes
    // nOp0's command numbers, nClientGidCommand nOpGid's.
    static native void nClientCommand(long client, int op) throws TarnException;
    static native void nClientGidCommand(long client, int op, byte[] gid) throws TarnException;
    static native void nClientChangeOption(long client, boolean global, byte[] gid, byte[][] keys,
            byte[][] values) throws TarnException;
    static native long nClientChangePosition(long client, byte[] gid, int pos, int how)
            throws TarnException;
    // {deleted, added}
    static native int[] nClientChangeUri(long client, byte[] gid, int fileIndex, byte[][] delUris,
            byte[][] addUris, int position) throws TarnException;
}
