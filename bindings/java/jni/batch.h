// The batch: how a listing, a refresh or a typed value crosses to Java in one
// go. Rather than objects made here one JNI call at a time, a batch is three
// arrays: numbers (long[]), the end offset of each text (int[]) and the
// texts' UTF-8 bytes one after another (byte[]). org.tarn.Batch reads them
// back in the order they were written.
#ifndef TARN_JNI_BATCH_H
#define TARN_JNI_BATCH_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jni_common.h"

namespace tarn_jni {

class Blob {
public:
    Blob() = default;
    ~Blob() { free(bytes_); }
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;

    bool add(const char *text) { return add(text, strlen(text)); }
    bool add(const char *text, size_t len) {
        if (!reserve(len)) return false;
        memcpy(bytes_ + used_, text, len);
        used_ += len;
        return true;
    }
    bool add_nul() {
        if (!reserve(1)) return false;
        bytes_[used_++] = '\0';
        return true;
    }
    size_t size() const { return used_; }
    const char *data() const { return bytes_; }

private:
    bool reserve(size_t more) {
        if (cap_ - used_ >= more) return true;
        size_t cap = cap_ == 0 ? 4096 : cap_;
        while (cap - used_ < more) cap *= 2;
        char *grown = static_cast<char *>(realloc(bytes_, cap));
        if (grown == nullptr) return false;
        bytes_ = grown;
        cap_ = cap;
        return true;
    }

    char *bytes_ = nullptr;
    size_t used_ = 0;
    size_t cap_ = 0;
};

template <typename T>
class Grow {
public:
    Grow() = default;
    ~Grow() { free(items_); }
    Grow(const Grow &) = delete;
    Grow &operator=(const Grow &) = delete;

    bool push(T v) {
        if (n_ == cap_) {
            size_t cap = cap_ == 0 ? 1024 : cap_ * 2;
            T *grown = static_cast<T *>(realloc(items_, cap * sizeof(T)));
            if (grown == nullptr) return false;
            items_ = grown;
            cap_ = cap;
        }
        items_[n_++] = v;
        return true;
    }
    size_t size() const { return n_; }
    const T *data() const { return items_; }

private:
    T *items_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

struct Batch {
    Grow<jlong> numbers;
    Grow<jint> ends;
    Blob texts;

    bool text(const char *t) { return texts.add(t) && ends.push(static_cast<jint>(texts.size())); }
    bool number(uint64_t v) { return numbers.push(static_cast<jlong>(v)); }
    bool text(const char *t, size_t len) {
        return texts.add(t, len) && ends.push(static_cast<jint>(texts.size()));
    }
};

// {long[] numbers, int[] text ends, byte[] texts} of b, in an Object[] of
// 3 + extra slots (the extra ones left null for the caller); NULL with an
// exception pending on failure.
jobjectArray batch_arrays(JNIEnv *env, const Batch &b, jsize extra);

// Typed values of the read methods (values.cpp): the daemon method of a
// value op (Native.VALUE_*), NULL for an unknown one; and the value of op
// read from a result's JSON text, as batch_arrays gives it (NULL with an
// exception pending when the text is not of the method's shape).
const char *value_method(jint op);
jobjectArray value_from_json(JNIEnv *env, jint op, const char *json, size_t len);

// The texts of a Java byte[][] (URIs), each NUL-terminated one after another,
// and a table of pointers into them for the library. A null entry stays an
// empty text, which the library refuses. fill() returns false with a Java
// exception pending.
class TextTable {
public:
    TextTable() = default;
    ~TextTable() { free(table_); }
    TextTable(const TextTable &) = delete;
    TextTable &operator=(const TextTable &) = delete;
    bool fill(JNIEnv *env, jobjectArray items, const char *what);
    const char *const *get() const { return table_; }
    int32_t count() const { return count_; }

private:
    Blob texts_;
    const char **table_ = nullptr;
    int32_t count_ = 0;
};

}  // namespace tarn_jni

#endif
