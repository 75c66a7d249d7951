// Text conversion between the library's UTF-8 and Java strings, and the
// NUL-terminated copies of byte[] arguments.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jni_common.h"

namespace tarn_jni {

namespace {

// Decodes UTF-8 into UTF-16 units; every byte that does not start a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF
// included) becomes U+FFFD. Returns the number of units written; out must
// hold len units (UTF-16 never needs more units than UTF-8 has bytes).
size_t utf8_to_utf16(const unsigned char *s, size_t len, jchar *out) {
    size_t n = 0;
    size_t i = 0;
    while (i < len) {
        unsigned c = s[i];
        if (c < 0x80) {
            out[n++] = static_cast<jchar>(c);
            i++;
            continue;
        }
        unsigned need = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            min = 0x10000;
        }
        bool ok = need > 0 && len - i > need;
        for (unsigned k = 1; ok && k <= need; k++) {
            unsigned cc = s[i + k];
            if ((cc & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out[n++] = 0xFFFD;
            i++;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[n++] = static_cast<jchar>(0xD800 + (cp >> 10));
            out[n++] = static_cast<jchar>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<jchar>(cp);
        }
        i += need + 1;
    }
    return n;
}

}  // namespace

// A Java string from len bytes of UTF-8; NULL with an exception pending when
// the JVM is out of memory.
jstring string_from_utf8(JNIEnv *env, const char *text, size_t len) {
    if (len == 0) return env->NewStringUTF("");
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    // Zeroed only because GCC cannot see that every unit read was written.
    jchar small[256] = {};
    jchar *units = small;
    if (len > sizeof small / sizeof small[0]) {
        units = static_cast<jchar *>(malloc(len * sizeof(jchar)));
        if (units == nullptr) {
            throw_no_memory(env, "no memory to decode a text");
            return nullptr;
        }
    }
    size_t n = utf8_to_utf16(s, len, units);
    jstring out = env->NewString(units, static_cast<jsize>(n));
    if (units != small) free(units);
    return out;
}

// A Java string from a NUL-terminated UTF-8 text (NULL counts as empty).
// Pure ASCII, the common case (GIDs, status words, most paths), reads the
// same in modified UTF-8 and takes the JVM's direct path.
jstring string_from_utf8(JNIEnv *env, const char *text) {
    if (text == nullptr) return env->NewStringUTF("");
    size_t len = 0;
    bool ascii = true;
    for (; text[len] != '\0'; len++) {
        if (static_cast<unsigned char>(text[len]) >= 0x80) ascii = false;
    }
    if (ascii) return env->NewStringUTF(text);
    return string_from_utf8(env, text, len);
}

// A NUL-terminated copy of a byte[] argument (the UTF-8 bytes Java made).
// A null array gives a null text; a NUL byte inside, which the library would

TextArg::TextArg(JNIEnv *env, jbyteArray bytes, const char *what) {
    if (bytes == nullptr) return;
    jsize n = env->GetArrayLength(bytes);
    size_t len = static_cast<size_t>(n);
    text_ = static_cast<char *>(malloc(len + 1));
    if (text_ == nullptr) {
        throw_no_memory(env, "no memory to copy an argument");
        failed_ = true;
        return;
    }
    env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte *>(text_));
    text_[len] = '\0';
    if (memchr(text_, '\0', len) != nullptr) {
        char msg[128];
        snprintf(msg, sizeof msg, "%s contains a NUL character", what);
        env->ThrowNew(g_jni.illegal_argument, msg);
        failed_ = true;
    }
}

TextArg::~TextArg() {
    free(text_);
}

char *dup_text(const char *s, size_t len) {
    char *out = static_cast<char *>(malloc(len + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, s, len);
    out[len] = '\0';
    return out;
}

// A malloc'ed UTF-8 copy of a Java string, encoded from its UTF-16 units (a
// lone surrogate becomes U+FFFD, a NUL a space); NULL when out of memory.
char *utf8_from_string(JNIEnv *env, jstring s) {
    jsize units = env->GetStringLength(s);
    const jchar *chars = env->GetStringChars(s, nullptr);
    if (chars == nullptr) return nullptr;
    // At most 3 bytes per unit: a surrogate pair takes 4 bytes for 2 units.
    char *text = static_cast<char *>(malloc(static_cast<size_t>(units) * 3 + 1));
    if (text != nullptr) {
        size_t n = 0;
        for (jsize k = 0; k < units; k++) {
            uint32_t c = chars[k];
            if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units && chars[k + 1] >= 0xDC00 &&
                chars[k + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (chars[k + 1] - 0xDC00u);
                k++;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            if (c == 0) c = ' ';
            if (c < 0x80) {
                text[n++] = static_cast<char>(c);
            } else if (c < 0x800) {
                text[n++] = static_cast<char>(0xC0 | (c >> 6));
                text[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                text[n++] = static_cast<char>(0xE0 | (c >> 12));
                text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                text[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                text[n++] = static_cast<char>(0xF0 | (c >> 18));
                text[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                text[n++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        text[n] = '\0';
    }
    env->ReleaseStringChars(s, chars);
    return text;
}

// Stores the text of a Java exception (Throwable.toString(): its class and
// message) as the post's error text, and clears it, so that no exception is
// left pending when control returns to the library. A failure to describe it

}  // namespace tarn_jni
