// Terminal-safe text and the figures of the tables. Every text that came
// from the daemon passes safe() before a person sees it: a download name
// holding ESC [2J must not clear the screen, and CR or LF must not split a
// table row.
#include <langinfo.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <fmt/format.h>

#include "tarnctl.h"

namespace tarnctl {

namespace {

// Decodes one UTF-8 sequence at s[i..n); returns its length and sets *cp,
// or 0 for a byte that starts no valid sequence (stray continuation,
// overlong form, surrogate, above U+10FFFF, cut short).
size_t utf8_decode(const unsigned char *s, size_t i, size_t n, uint32_t *cp) {
    unsigned char c = s[i];
    size_t len;
    uint32_t v, min;
    // min is the smallest code point that needs this many bytes. The check after the loop uses it
    // to refuse longer spellings: C0 80 decodes to 0, below 0x80.
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xe0) == 0xc0) {
        len = 2, v = c & 0x1fu, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        len = 3, v = c & 0x0fu, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        len = 4, v = c & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // This must come before the loop, which reads up to s[i + len - 1] without a check of its own.
    if (i + len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xc0) != 0x80) return 0;
        v = (v << 6) | (s[i + k] & 0x3fu);
    }
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
    *cp = v;
    return len;
}

bool is_control(uint32_t cp) {
    // The range 0x80 to 0x9f holds the C1 controls. U+009B, sent as C2 9B, can start an escape
    // sequence without any ESC byte.
    return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f);
}

// Bidirectional overrides and isolates reorder what follows them on the
// screen, so a name could disguise the columns after it.
bool is_bidi_control(uint32_t cp) {
    return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

const char *replacement() {
    return utf8_terminal() ? "\xef\xbf\xbd" : "?";
}

}  // namespace

bool utf8_terminal() {
    // The answer follows the process's LC_CTYPE locale, which is "C" until setlocale() is called.
    // Cell widths from wcwidth() depend on the same locale.
    const char *cs = nl_langinfo(CODESET);
    return cs != nullptr && (strcmp(cs, "UTF-8") == 0 || strcmp(cs, "utf8") == 0);
}

// Null gives "". Each code point that may not be shown becomes one mark, however many bytes it
// had, while bytes that do not decode get a mark each.
std::string safe(const char *text) {
    std::string r;
    if (text == nullptr) return r;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t n = strlen(text);
    bool utf8 = utf8_terminal();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        size_t len = utf8_decode(s, i, n, &cp);
        if (len == 0) {
            r += replacement();
            // Only one byte is skipped, so decoding resumes at the next one: in E2 41 the E2
            // becomes a mark and the letter A survives.
            ++i;
            continue;
        }
        if (is_control(cp) || is_bidi_control(cp) || (!utf8 && cp >= 0x80))
            r += replacement();
        else
            r.append(text + i, len);
        i += len;
    }
    return r;
}

std::string safe(const std::string &text) {
    // Going through c_str() ends the text at its first NUL byte.
    return safe(text.c_str());
}

// Counts screen cells, not bytes: a wide character takes two and a combining mark none. An
// undecodable byte counts as one, like the "?" or U+FFFD that safe() puts in its place.
size_t display_width(const std::string &text) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size(), width = 0;
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        size_t len = utf8_decode(s, i, n, &cp);
        if (len == 0) {
            ++width, ++i;
            continue;
        }
        int w = cp < 0x80 ? 1 : wcwidth(static_cast<wchar_t>(cp));
        // wcwidth() gives -1 for what the locale cannot print; cast to size_t unchecked, that
        // would wreck the sum.
        width += w < 0 ? 1 : static_cast<size_t>(w);
        i += len;
    }
    return width;
}

std::string fit_width(const std::string &text, size_t width) {
    if (display_width(text) <= width) return text;
    if (width == 0) return "";
    const char *mark = utf8_terminal() ? "\xe2\x80\xa6" : "~";
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size(), used = 0, i = 0;
    while (i < n) {
        uint32_t cp = 0;
        size_t len = utf8_decode(s, i, n, &cp);
        if (len == 0) len = 1;
        int w = cp < 0x80 ? 1 : wcwidth(static_cast<wchar_t>(cp));
        size_t cw = w < 0 ? 1 : static_cast<size_t>(w);
        // One cell is kept for the mark: "downloads" at width 5 keeps "down" and adds the mark. A
        // wide character that would cross the limit is dropped whole, so the result can be a cell
        // narrower than width.
        if (used + cw > width - 1) break;
        used += cw;
        i += len;
    }
    return text.substr(0, i) + mark;
}

std::string human_bytes(uint64_t n) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (n < 1024) return fmt::format("{} B", n);
    double v = static_cast<double>(n);
    size_t u = 0;
    // The second condition keeps u inside kUnits. 1536 is divided once and gives "1.5 KiB".
    while (v >= 1024.0 && u + 1 < sizeof kUnits / sizeof kUnits[0]) {
        v /= 1024.0;
        ++u;
    }
    return fmt::format("{:.1f} {}", v, kUnits[u]);
}

std::string human_speed(uint64_t n, bool quiet_zero) {
    if (n == 0 && quiet_zero) return "-";
    return human_bytes(n) + "/s";
}

std::string permille_text(int32_t permille) {
    // TaskRow starts permille at -1, shown as "-"; 452 gives "45.2%".
    if (permille < 0) return "-";
    return fmt::format("{}.{}%", permille / 10, permille % 10);
}

std::string duration_text(uint64_t s) {
    if (s >= 100 * 3600) return fmt::format("{}d", s / 86400);
    // 3725 gives "1h02m": 125 seconds remain after the hour, and the odd 5 are dropped.
    if (s >= 3600) return fmt::format("{}h{:02}m", s / 3600, s % 3600 / 60);
    if (s >= 60) return fmt::format("{}m{:02}s", s / 60, s % 60);
    return fmt::format("{}s", s);
}

// Sets *seconds and *bare only on success. Signs and exponents are refused: "-5" has no leading
// digit, and "1e3" leaves the unknown unit "e3".
bool parse_duration(const std::string &text, double *seconds, bool *bare) {
    size_t i = 0, digits = 0;
    bool dot = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            ++digits;
        } else if (text[i] == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
    }
    // Digits on both sides of the dot are counted, so ".5" and "5." pass but "." alone does not.
    if (digits == 0 || digits > 12) return false;
    std::string unit = text.substr(i);
    double scale;
    if (unit.empty() || unit == "s") {
        scale = 1;
    } else if (unit == "ms") {
        scale = 0.001;
    } else if (unit == "m") {
        scale = 60;
    } else if (unit == "h") {
        scale = 3600;
    } else {
        return false;
    }
    *seconds = strtod(text.substr(0, i).c_str(), nullptr) * scale;
    *bare = unit.empty();
    return true;
}

// Returns 0 for text that does not parse or is out of range, so 0 is never a valid timeout.
int64_t request_timeout_ms(const std::string &text, bool *old_ms) {
    double s = 0;
    bool bare = false;
    *old_ms = false;
    if (!parse_duration(text, &s, &bare)) return 0;
    double ms = s * 1000;
    // Only a bare number strictly over 1000 is reread: "1500" gives 1500 ms and sets *old_ms,
    // while "1500s" and "1000" stay seconds.
    if (bare && s > 1000) {
        *old_ms = true;
        ms = s;
    }
    // The upper bound keeps the result within int32_t, a little under 25 days: "600h" is
    // 2,160,000,000 ms and is refused.
    if (ms < 1 || ms > INT32_MAX) return 0;
    return static_cast<int64_t>(ms + 0.5);
}

std::string old_timeout_warning(const std::string &where, const std::string &text) {
    return fmt::format(
        "{}: a bare number over 1000 is read as milliseconds, as it used to be; "
        "write {}ms (a bare number is seconds, as everywhere else)",
        where, text);
}

Table::Table(std::vector<std::pair<std::string, Align>> columns) : columns_(std::move(columns)) {}

void Table::row(std::vector<std::string> cells) {
    // Cells are cleaned on entry, so render() measures exactly the text it prints. Column headers
    // do not pass through here.
    for (std::string &c : cells) c = safe(c);
    // Short rows gain empty cells and extra cells are dropped, so render() can index widths and
    // columns_ by cell number.
    cells.resize(columns_.size());
    rows_.push_back(std::move(cells));
}

void Table::render(std::string *to) const {
    std::vector<size_t> widths(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) widths[c] = display_width(columns_[c].first);
    for (const auto &r : rows_)
        for (size_t c = 0; c < r.size(); ++c)
            if (display_width(r[c]) > widths[c]) widths[c] = display_width(r[c]);
    auto line = [&](const std::vector<std::string> &cells) {
        std::string l;
        for (size_t c = 0; c < cells.size(); ++c) {
            bool last = c + 1 == cells.size();
            // This cannot wrap below zero, because widths[c] is already the widest of the header
            // and every cell in the column.
            size_t pad = widths[c] - display_width(cells[c]);
            if (c > 0) l += "  ";
            if (columns_[c].second == kRight) l.append(pad, ' ');
            l += cells[c];
            if (columns_[c].second == kLeft && !last) l.append(pad, ' ');
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        *to += l;
        *to += '\n';
    };
    std::vector<std::string> head;
    for (const auto &col : columns_) head.push_back(col.first);
    line(head);
    for (const auto &r : rows_) line(r);
}

}  // namespace tarnctl
