package org.tarn;

import java.nio.charset.StandardCharsets;

// Reads what one native call filled: numbers (long[]), the end offset of each
// text (int[]) and the texts' UTF-8 bytes one after another (byte[]), in the
// order the native side wrote them (its Batch, jni/batch.h; a listing's
// tasks in the order Task.read reads them, which batch_snapshot in
// jni/clients.cpp writes).
final class Batch {
    private final long[] numbers;
    private final int[] ends;
    private final byte[] texts;
    private int ni;
    private int ti;
    private int start;

    Batch(Object[] arrays) {
        numbers = (long[]) arrays[0];
        ends = (int[]) arrays[1];
        texts = (byte[]) arrays[2];
    }

    long number() {
        return numbers[ni++];
    }

    String text() {
        int end = ends[ti++];
        String s = new String(texts, start, end - start, StandardCharsets.UTF_8);
        start = end;
        return s;
    }
}
