package org.tarn;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The Java column of the table of answers that the library's faces test
 * reads through the 1.0 accessors and a 1.2 snapshot (tests/data/faces.txt,
 * whose path the system property org.tarn.faces gives): the same answer
 * read as a {@link Task} gives, field by field, what the table's Java column
 * says, through the static {@link Tarn} and through a {@link TarnClient}.
 */
class FacesTest {
    private static final String G = "2089b05ecca3d829";
    private static final Pattern REPEAT = Pattern.compile("<(.)\\*(\\d+)>");
    private static final Pattern ID = Pattern.compile("\"id\":(\\d+)");

    private static String task;
    private static TarnClient client;

    /** One row: name | read | task | 1.2 | 1.0 | Java. */
    static final class Row {
        final int line;
        final String name, field, task, want;
        final int file;

        Row(int line, String name, String field, int file, String task, String want) {
            this.line = line;
            this.name = name;
            this.field = field;
            this.file = file;
            this.task = task;
            this.want = want;
        }

        @Override
        public String toString() {
            return "faces.txt:" + line + ": " + name;
        }
    }

    // The table's <c*N>: the character c N times.
    private static String expand(String s) {
        Matcher m = REPEAT.matcher(s);
        StringBuilder out = new StringBuilder();
        int at = 0;
        while (m.find()) {
            out.append(s, at, m.start());
            for (int n = Integer.parseInt(m.group(2)); n > 0; n--) out.append(m.group(1));
            at = m.end();
        }
        return out.append(s.substring(at)).toString();
    }

    static Stream<Arguments> rows() throws IOException {
        String path = System.getProperty("org.tarn.faces");
        assertTrue(path != null && !path.isEmpty(), "org.tarn.faces names the table");
        List<String> lines = Files.readAllLines(Paths.get(path), StandardCharsets.UTF_8);
        List<Arguments> rows = new ArrayList<>();
        for (int n = 0; n < lines.size(); n++) {
            String line = lines.get(n);
            if (line.trim().isEmpty() || line.startsWith("#")) continue;
            String[] cells = line.split(" \\| ", -1);
            if (cells.length != 6) fail(path + ":" + (n + 1) + ": not a row: " + line);
            String[] read = cells[1].trim().split(" +");
            // A file's index on the Java face: the only one, or the third.
            int file = read.length > 1 ? Integer.parseInt(read[read.length == 4 ? 3 : 1]) : 0;
            Row row = new Row(n + 1, cells[0].trim(), read[0], file, expand(cells[2].trim()),
                    cells[5].trim());
            rows.add(Arguments.of(row));
        }
        assertFalse(rows.isEmpty(), "the table has rows");
        return rows.stream();
    }

    @BeforeAll
    static void setUp() throws TarnException {
        Fixtures.freshFake();
        // A transport that answers every aria2.tellStatus with the row's
        // task, whole: the request asks for every member (no key list).
        client = TarnClient.builder().endpoint(Fixtures.ENDPOINT).transport((url, body, type) -> {
            String request = new String(body, StandardCharsets.UTF_8);
            if (!request.contains("\"aria2.tellStatus\"") || request.contains("[\"gid\"")) {
                throw new IOException("not a tellStatus of every member: " + request);
            }
            Matcher id = ID.matcher(request);
            String answer = "{\"jsonrpc\":\"2.0\",\"id\":" + (id.find() ? id.group(1) : "1")
                    + ",\"result\":" + task + "}";
            return new Transport.Response(200, answer.getBytes(StandardCharsets.UTF_8));
        }).build();
    }

    @AfterAll
    static void tearDown() {
        if (client != null) client.close();
    }

    // What the table's Java column writes for one field of t.
    private static String read(Task t, Row row) {
        switch (row.field) {
            case "gid":
                return quoted(t.gid());
            case "status":
                return quoted(t.statusText());
            case "dir":
                return quoted(t.dir());
            case "displayName":
                return quoted(t.displayName());
            case "errorMessage":
                return quoted(t.errorMessage());
            case "totalLength":
                return Long.toUnsignedString(t.totalLength());
            case "completedLength":
                return Long.toUnsignedString(t.completedLength());
            case "downloadSpeed":
                return Long.toUnsignedString(t.downloadSpeed());
            case "uploadSpeed":
                return Long.toUnsignedString(t.uploadSpeed());
            case "connections":
                return Long.toUnsignedString(t.connections());
            case "errorCode":
                if (!t.hasErrorCode()) {
                    assertEquals(0, t.errorCode(), "the code without one");
                    return "none";
                }
                return Long.toUnsignedString(t.errorCode());
            case "eta":
                return Long.toString(t.etaSeconds());
            case "progress":
                return Integer.toString(t.progressPermille());
            case "fileCount":
                assertEquals(t.files().size(), t.fileCount());
                return Integer.toString(t.fileCount());
            case "path":
                return quoted(t.files().get(row.file).path());
            case "length":
                return Long.toUnsignedString(t.files().get(row.file).length());
            case "selected":
                return t.files().get(row.file).selected() ? "1" : "0";
            default:
                throw new AssertionError("no Java read for " + row.field);
        }
    }

    private static String quoted(String s) {
        return "\"" + s + "\"";
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rows")
    void oneAnswerReadsAsTheTableSays(Row row) throws TarnException {
        task = row.task;
        Tarn.fakeReset();
        Tarn.fakeRoute("aria2.tellStatus", null, 200, Fixtures.ok(row.task));
        String want = expand(row.want);
        assertEquals(want, read(Tarn.tellStatus(G), row), "Tarn.tellStatus");
        assertEquals(want, read(client.tellStatus(G), row), "TarnClient.tellStatus");
    }
}
