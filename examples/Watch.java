/* Watch: adds one download to an aria2 daemon and follows it to its end,
 * the job of watch.c on the Java binding.
 *
 *     java -cp tarn.jar:. Watch URI RPC_URL TOKEN_FILE
 *
 * URI is what to download, RPC_URL the daemon's JSON-RPC address (for
 * example http://127.0.0.1:6800/jsonrpc), TOKEN_FILE a file whose first line
 * is the daemon's --rpc-secret. Prints the daemon's version, then once a
 * second the download's progress and the events since the last refresh.
 * Exits 0 when the download completes, 1 when it fails, is removed or gone,
 * or the daemon cannot be reached, 2 on a usage error. */
import java.io.BufferedReader;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.tarn.DaemonVersion;
import org.tarn.Event;
import org.tarn.Refresh;
import org.tarn.Task;
import org.tarn.TarnClient;
import org.tarn.TarnException;
import org.tarn.UrlConnectionTransport;

public final class Watch {
    private Watch() {}

    // The first line of path, without its line end.
    private static String readToken(String path) throws IOException {
        try (BufferedReader in = Files.newBufferedReader(Paths.get(path), StandardCharsets.UTF_8)) {
            String line = in.readLine();
            return line != null ? line : "";
        }
    }

    private static int watch(TarnClient daemon, String uri) throws InterruptedException {
        try {
            DaemonVersion v = daemon.daemonVersion();
            System.out.println("daemon: aria2 " + v.version() + " " + v.enabledFeatures());
        } catch (TarnException e) {
            System.err.println("Watch: the daemon does not answer: " + e.getMessage());
            return 1;
        }

        daemon.armWrites(true); // adding is a state change: refused until armed
        String gid;
        try {
            gid = daemon.addUri(uri, null, null);
        } catch (TarnException e) {
            System.err.println("Watch: adding " + uri + " failed: " + e.getMessage());
            return 1;
        }
        System.out.println("added " + uri + " as " + gid);

        // One request a second: figures, tasks, and the events since the
        // last refresh (none after the first, which is the baseline).
        for (;;) {
            Refresh r;
            try {
                r = daemon.refresh(100, 100);
            } catch (TarnException e) {
                System.err.println("Watch: refresh failed: " + e.getMessage());
                return 1;
            }
            for (Event e : r.events()) {
                System.out.println("event " + e.kind().word() + ": " + e.gid());
                // Removed and forgotten, or lost in a restart: no list will
                // show it again.
                if (e.kind() == Event.Kind.GONE && e.gid().equals(gid)) return 1;
            }
            for (Task t : r.tasks()) {
                if (!t.gid().equals(gid)) continue;
                int permille = t.progressPermille();
                System.out.println(gid + " " + t.statusText() + " " + permille / 10 + "."
                        + permille % 10 + "%");
                if (t.status() == Task.Status.COMPLETE) return 0;
                if (t.status() == Task.Status.ERROR || t.status() == Task.Status.REMOVED) return 1;
            }
            System.out.flush();
            Thread.sleep(1000);
        }
    }

    public static void main(String[] args) throws InterruptedException {
        if (args.length != 3) {
            System.err.println("usage: Watch URI RPC_URL TOKEN_FILE");
            System.exit(2);
        }
        String token;
        try {
            token = readToken(args[2]);
        } catch (IOException e) {
            System.err.println(args[2] + ": " + e.getMessage());
            System.exit(2);
            return;
        }
        int rc;
        // One client of this daemon; posts are bounded at 60 s.
        try (TarnClient daemon = TarnClient.builder()
                .transport(new UrlConnectionTransport(60_000))
                .endpoint(args[1]).token(token).build()) {
            rc = watch(daemon, args[0]);
        } catch (TarnException e) {
            System.err.println("Watch: unusable RPC URL or token: " + e.getMessage());
            rc = 2;
        }
        System.exit(rc);
    }
}
