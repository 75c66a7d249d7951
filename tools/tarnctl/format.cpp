// Human-readable figures for the tables and status lines.
#include "tarn.h"
#include "tarnctl.h"

// Turns byte counts, speeds and permille values into short text, and takes the quotes off a JSON
// string result.
std::string human_bytes(uint64_t n) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    char buf[32];
    if (n < 1024) {
        snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
        return buf;
    }
    double v = static_cast<double>(n);
    size_t u = 0;
    // Stops at EiB, the last unit; 1536 is divided once and gives "1.5 KiB".
    while (v >= 1024.0 && u + 1 < sizeof kUnits / sizeof kUnits[0]) {
        v /= 1024.0;
        ++u;
    }
    snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
    return buf;
}

std::string human_speed(uint64_t n) {
    return human_bytes(n) + "/s";
}

// A negative value gives "-", and 375 gives "37.5%".
std::string permille_text(int32_t permille) {
    if (permille < 0) return "-";
    char buf[16];
    snprintf(buf, sizeof buf, "%d.%d%%", permille / 10, permille % 10);
    return buf;
}

std::string result_unquoted() {
    std::string r = tarn_result_json();
    // The size test keeps a lone quote whole. Escapes inside the string are not decoded.
    if (r.size() >= 2 && r.front() == '"' && r.back() == '"') return r.substr(1, r.size() - 2);
    return r;
}
