// Commands that add downloads. Each arms writes because the user asked for
// the addition, and prints the new download's GID.
#include <errno.h>
#include <string.h>

#include <vector>

#include "tarn.h"
#include "tarnctl.h"

namespace {

// The daemon refuses requests above its --rpc-max-request-size long before
// this; the cap only keeps a mistaken argument from filling memory.
constexpr size_t kTorrentCap = 64u << 20;

int print_gid(int32_t status) {
    if (status != TARN_OK) return fail_status(status);
    printf("%s\n", result_unquoted().c_str());
    return kExitOk;
}

int read_file(const std::string &path, std::vector<uint8_t> *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return fail_setup("cannot read %s: %s", path.c_str(), strerror(errno));
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (out->size() + n > kTorrentCap) {
            fclose(f);
            return fail_setup("%s is larger than %zu bytes", path.c_str(), kTorrentCap);
        }
        out->insert(out->end(), buf, buf + n);
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return fail_setup("cannot read %s", path.c_str());
    if (out->empty()) return fail_setup("%s is empty", path.c_str());
    return kExitOk;
}

}  // namespace

int cmd_add(const Command &self, Args &args) {
    std::string dir, out;
    args.value("--dir", &dir);
    args.value("--out", &out);
    if (int rc = check_args(self, args, 1, 1, 1)) return rc;
    tarn_arm_writes(1);
    return print_gid(tarn_add_uri(args.at(0).c_str(), dir.empty() ? nullptr : dir.c_str(),
                                  out.empty() ? nullptr : out.c_str()));
}

int cmd_add_torrent(const Command &self, Args &args) {
    std::string dir;
    args.value("--dir", &dir);
    if (int rc = check_args(self, args, 1, 1, 1)) return rc;
    std::vector<uint8_t> bytes;
    if (int rc = read_file(args.at(0), &bytes)) return rc;
    tarn_arm_writes(1);
    return print_gid(
        tarn_add_torrent(bytes.data(), bytes.size(), dir.empty() ? nullptr : dir.c_str()));
}

int cmd_add_magnet(const Command &self, Args &args) {
    std::string dir;
    args.value("--dir", &dir);
    if (int rc = check_args(self, args, 1, 1, 1)) return rc;
    if (args.at(0).compare(0, 8, "magnet:?") != 0)
        return fail_usage(&self, "a magnet link starts with \"magnet:?\"");
    tarn_arm_writes(1);
    return print_gid(tarn_add_magnet(args.at(0).c_str(), dir.empty() ? nullptr : dir.c_str()));
}
