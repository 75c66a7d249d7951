// The base64 encoder behind torrent uploads: RFC 4648's test vectors, the
// bytes that reach the alphabet's ends, and sizes that cannot be encoded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support.h"
#include "tarn_core.h"

namespace {

// The size is passed on its own, so zero bytes inside the input count. The encoder's block is
// copied before free releases it, and a null result becomes "(null)" because building a
// std::string from null is undefined.
std::string encode(const std::string &bytes) {
    char *text = tarn_base64_encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    EXPECT_NE(text, nullptr);
    std::string s = text != nullptr ? text : "(null)";
    std::free(text);
    return s;
}

}  // namespace

TEST(Base64, MatchesTheRfcTestVectors) {
    struct Case {
        const char *in, *out;
    };
    // Lengths 0 to 6 meet each remainder by 3. For "f", 0x66 is 01100110: the first six bits are
    // 25, "Z", and the last two padded with zeros are 32, "g", then "==".
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(encode(c.in), c.out);
    }
}

TEST(Base64, HandlesEveryByteValueAndTheAlphabetsEnds) {
    struct Case {
        const char *name;
        // A std::string with an explicit length, since a plain literal would end at its first zero
        // byte.
        std::string in;
        const char *out;
    };
    // High bytes would go wrong if they were sign-extended. In the last row 48 bytes hold 64
    // sextets counting from 0 to 63, so the output is the alphabet in order.
    const Case cases[] = {
        {"zero bytes", std::string(3, '\0'), "AAAA"},
        {"one zero byte", std::string(1, '\0'), "AA=="},
        {"zero inside", std::string("a\0b", 3), "YQBi"},
        {"plus signs", "\xfb\xef\xbe", "++++"},
        {"slashes", "\xff\xff\xff", "////"},
        {"high bytes, two left", "\xff\xfe", "//4="},
        {"high byte, one left", "\x80", "gA=="},
        {"every sextet once",
         std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f"
                     "\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7\x9f"
                     "\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                     "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                     48),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.in), c.out);
    }
}

// Adding 2 before dividing rounds up: 4 bytes give (4 + 2) / 3 = 2 groups, 8 characters.
TEST(Base64, LengthIsFourPerStartedGroup) {
    for (size_t n = 0; n <= 10; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(encode(std::string(n, 'x')).size(), 4 * ((n + 2) / 3));
    }
}

TEST(Base64, SizeWhoseTextCannotBeSizedGivesNullWithoutReading) {
    const uint8_t one = 0;
    // The pointer addresses one byte: an encoder that tried would read far
    // past it or ask for an impossible block.
    const size_t cases[] = {SIZE_MAX, SIZE_MAX - 2, 3 * ((SIZE_MAX - 1) / 4) + 1};
    // SIZE_MAX would wrap in n + 2; SIZE_MAX - 2 does not, but its group count times 4 does. The
    // third size is the smallest whose text and closing NUL exceed SIZE_MAX.
    for (size_t n : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(tarn_base64_encode(&one, n), nullptr);
    }
}
