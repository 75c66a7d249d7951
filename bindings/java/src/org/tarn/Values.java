package org.tarn;

import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

// Reads the typed values the native side built from a read method's result,
// in the layouts described in values.cpp.
final class Values {
    private Values() {}

    static DaemonVersion version(Batch b) {
        String version = b.text();
        int n = (int) b.number();
        List<String> features = new ArrayList<>(n);
        for (int i = 0; i < n; i++) features.add(b.text());
        return new DaemonVersion(version, Collections.unmodifiableList(features));
    }

    static SessionInfo session(Batch b) {
        return new SessionInfo(b.text());
    }

    static GlobalStat stat(Batch b) {
        return new GlobalStat(b.number(), b.number(), b.number(), b.number(), b.number(),
                b.number());
    }

    static Map<String, String> options(Batch b) {
        int n = (int) b.number();
        Map<String, String> out = new LinkedHashMap<>(n * 2);
        for (int i = 0; i < n; i++) out.put(b.text(), b.text());
        return Collections.unmodifiableMap(out);
    }

    static List<UriInfo> uris(Batch b) {
        return uris(b, (int) b.number());
    }

    private static List<UriInfo> uris(Batch b, int n) {
        List<UriInfo> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) out.add(new UriInfo(b.text(), b.text()));
        return Collections.unmodifiableList(out);
    }

    static List<FileInfo> files(Batch b) {
        int n = (int) b.number();
        List<FileInfo> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            long index = b.number(), length = b.number(), completed = b.number();
            boolean selected = b.number() != 0;
            int uriCount = (int) b.number();
            String path = b.text();
            out.add(new FileInfo(index, path, length, completed, selected, uris(b, uriCount)));
        }
        return Collections.unmodifiableList(out);
    }

    static List<Peer> peers(Batch b) {
        int n = (int) b.number();
        List<Peer> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            String id = b.text(), ip = b.text(), bitfield = b.text();
            long port = b.number(), down = b.number(), up = b.number(), flags = b.number();
            out.add(new Peer(id, ip, port, bitfield, (flags & 1) != 0, (flags & 2) != 0, down, up,
                    (flags & 4) != 0));
        }
        return Collections.unmodifiableList(out);
    }

    static List<ServerInfo> servers(Batch b) {
        int n = (int) b.number();
        List<ServerInfo> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            long index = b.number(), speed = b.number();
            out.add(new ServerInfo(index, b.text(), b.text(), speed));
        }
        return Collections.unmodifiableList(out);
    }
}
