package org.tarn;

import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;

/**
 * Daemon options for a new download ("dir", "out", "header", "split",
 * "select-file", ...; {@link Tarn#optionKeys()} lists the known keys). Every
 * value is a text, as the daemon wants; an option given several times (such
 * as "header") holds several. Not thread-safe while it is being filled.
 */
public final class Options {
    private final Map<String, List<String>> values = new LinkedHashMap<>();

    /** Makes an empty set of options. */
    public Options() {}

    /**
     * Sets an option, replacing any value it had.
     *
     * @param key the option's name, such as "dir"
     * @param value its value
     * @return this, for chaining
     */
    public Options set(String key, String value) {
        Objects.requireNonNull(key, "key");
        Objects.requireNonNull(value, "value");
        List<String> one = new ArrayList<>(1);
        one.add(value);
        values.put(key, one);
        return this;
    }

    /**
     * Adds a value to an option given several times, such as "header".
     *
     * @param key the option's name
     * @param value one more value
     * @return this, for chaining
     */
    public Options add(String key, String value) {
        Objects.requireNonNull(key, "key");
        Objects.requireNonNull(value, "value");
        values.computeIfAbsent(key, k -> new ArrayList<>()).add(value);
        return this;
    }

    /**
     * The options as set.
     *
     * @return an unmodifiable view: each key with its values
     */
    public Map<String, List<String>> asMap() {
        return Collections.unmodifiableMap(values);
    }

    /**
     * The options as the JSON object the daemon takes: a single value as a
     * string, several as an array of strings.
     *
     * @return for example {@code {"dir":"/dl","header":["A: 1","B: 2"]}}
     */
    public String toJson() {
        StringBuilder b = new StringBuilder("{");
        for (Map.Entry<String, List<String>> e : values.entrySet()) {
            if (b.length() > 1) b.append(',');
            quote(b, e.getKey()).append(':');
            List<String> v = e.getValue();
            if (v.size() == 1) {
                quote(b, v.get(0));
            } else {
                b.append('[');
                for (int i = 0; i < v.size(); i++) {
                    if (i > 0) b.append(',');
                    quote(b, v.get(i));
                }
                b.append(']');
            }
        }
        return b.append('}').toString();
    }

    @Override
    public String toString() {
        return toJson();
    }

    // A JSON string of s: quotes, backslashes and control characters escaped.
    static StringBuilder quote(StringBuilder b, String s) {
        b.append('"');
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '"' || c == '\\') {
                b.append('\\').append(c);
            } else if (c < 0x20) {
                b.append(String.format("\\u%04x", (int) c));
            } else {
                b.append(c);
            }
        }
        return b.append('"');
    }
}
