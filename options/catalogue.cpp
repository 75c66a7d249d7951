// The fixed catalogue of daemon option keys that hosts may offer to users.
// Constant data only: nothing in the library consults it, it never
// allocates and needs no lock.
#include <stdint.h>

#include "tarn.h"

namespace {

// Ascending byte order, so a host can bisect it.
const char *const k_option_keys[] = {
    "all-proxy",
    "all-proxy-passwd",
    "all-proxy-user",
    "allow-overwrite",
    "allow-piece-length-change",
    "always-resume",
    "async-dns",
    "auto-file-renaming",
    "bt-enable-hook-after-hash-check",
    "bt-enable-lpd",
    "bt-exclude-tracker",
    "bt-external-ip",
    "bt-force-encryption",
    "bt-hash-check-seed",
    "bt-max-peers",
    "bt-metadata-only",
    "bt-min-crypto-level",
    "bt-prioritize-piece",
    "bt-remove-unselected-file",
    "bt-request-peer-speed-limit",
    "bt-require-crypto",
    "bt-save-metadata",
    "bt-seed-unverified",
    "bt-stop-timeout",
    "bt-tracker",
    "bt-tracker-connect-timeout",
    "bt-tracker-interval",
    "bt-tracker-timeout",
    "check-integrity",
    "checksum",
    "conditional-get",
    "connect-timeout",
    "content-disposition-default-utf8",
    "continue",
    "dir",
    "dry-run",
    "enable-http-keep-alive",
    "enable-http-pipelining",
    "enable-mmap",
    "enable-peer-exchange",
    "file-allocation",
    "follow-metalink",
    "follow-torrent",
    "force-save",
    "ftp-passwd",
    "ftp-pasv",
    "ftp-proxy",
    "ftp-proxy-passwd",
    "ftp-proxy-user",
    "ftp-reuse-connection",
    "ftp-type",
    "ftp-user",
    "gid",
    "hash-check-only",
    "header",
    "http-accept-gzip",
    "http-auth-challenge",
    "http-no-cache",
    "http-passwd",
    "http-proxy",
    "http-proxy-passwd",
    "http-proxy-user",
    "http-user",
    "https-proxy",
    "https-proxy-passwd",
    "https-proxy-user",
    "index-out",
    "lowest-speed-limit",
    "max-connection-per-server",
    "max-download-limit",
    "max-file-not-found",
    "max-mmap-limit",
    "max-resume-failure-tries",
    "max-tries",
    "max-upload-limit",
    "metalink-base-uri",
    "metalink-enable-unique-protocol",
    "metalink-language",
    "metalink-location",
    "metalink-os",
    "metalink-preferred-protocol",
    "metalink-version",
    "min-split-size",
    "no-file-allocation-limit",
    "no-netrc",
    "no-proxy",
    "out",
    "parameterized-uri",
    "pause",
    "pause-metadata",
    "piece-length",
    "proxy-method",
    "realtime-chunk-checksum",
    "referer",
    "remote-time",
    "remove-control-file",
    "retry-wait",
    "reuse-uri",
    "rpc-save-upload-metadata",
    "seed-ratio",
    "seed-time",
    "select-file",
    "split",
    "ssh-host-key-md",
    "stream-piece-selector",
    "timeout",
    "uri-selector",
    "use-head",
    "user-agent",
};

// Counts the keys by dividing the bytes of the whole table by the bytes of one pointer, with
// 8-byte pointers 872 / 8 = 109. Both exported functions take their bound from this value, so it
// follows the table by itself.
constexpr uint32_t kOptionKeyCount = sizeof k_option_keys / sizeof k_option_keys[0];
// Stops the build when a key is added or dropped without changing this number. It also catches a
// lost comma: two neighbouring literals would then join into one key and the count would be 108.
// It does not check the order, so a new key has to be put at its sorted place by hand.
static_assert(kOptionKeyCount == 109, "the published catalogue holds 109 keys");

}  // namespace

// Gives the bound for a host's loop: valid indexes for tarn_option_key run from 0 to one less than
// this count.
int32_t tarn_option_key_count(void) {
    return static_cast<int32_t>(kOptionKeyCount);
}

// Returns a pointer to a string literal, which lives as long as the library is loaded, so the host
// must not free or change it. An index outside the table gives an empty string and never null.
const char *tarn_option_key(int32_t index) {
    // One unsigned comparison also turns every negative index away.
    uint32_t i = static_cast<uint32_t>(index);
    // The last valid index is 108. An index of -1 becomes 4294967295 and 109 stays 109; both are
    // greater than 108 and leave here before the table is read.
    if (i > kOptionKeyCount - 1) return "";
    return k_option_keys[i];
}
