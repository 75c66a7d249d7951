// Commands that read the library's task cache: the list table, one
// download's status and its files. The text accessors share one buffer, so
// each text is copied before the next accessor call.
#include <string.h>

#include "tarn.h"
#include "tarnctl.h"

namespace {

struct Listing {
    const char *name;
    int32_t (*fetch)();
};

int32_t fetch_active() {
    return tarn_tell_active();
}
int32_t fetch_waiting() {
    return tarn_tell_waiting(0, 0);
}
int32_t fetch_stopped() {
    return tarn_tell_stopped(0, 0);
}

const Listing kListings[] = {
    {"active", fetch_active}, {"waiting", fetch_waiting}, {"stopped", fetch_stopped}};

uint64_t figure(int32_t (*read)(int32_t, uint64_t *), int32_t i) {
    uint64_t v = 0;
    return read(i, &v) == TARN_OK ? v : 0;
}

void print_row(int32_t i) {
    std::string gid = tarn_task_gid(i);
    std::string status = tarn_task_status(i);
    std::string name = tarn_task_display_name(i);
    if (name.empty()) name = "-";  // a magnet link before its metadata, say
    printf("%-16s  %-8s  %8s  %12s  %s\n", gid.c_str(), status.c_str(),
           permille_text(tarn_task_progress_permille(i)).c_str(),
           human_speed(figure(tarn_task_download_speed, i)).c_str(), name.c_str());
}

// Caches the one download named on the command line as task 0.
int fetch_one(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 1, 1, 1)) return rc;
    int32_t st = tarn_tell_status(args.at(0).c_str());
    if (st != TARN_OK) return fail_status(st);
    if (tarn_task_count() < 1) {
        fprintf(stderr, "tarnctl: %s: the daemon listed no download\n", tarn_strerror(TARN_EPROTO));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int cmd_list(const Command &self, Args &args) {
    if (int rc = check_args(self, args, 0, 1, 1)) return rc;
    const Listing *only = nullptr;
    if (args.size() == 1) {
        for (const Listing &l : kListings)
            if (args.at(0) == l.name) only = &l;
        if (only == nullptr) return fail_usage(&self, "no list named %s", args.at(0).c_str());
    }
    printf("%-16s  %-8s  %8s  %12s  %s\n", "GID", "STATUS", "PROGRESS", "SPEED", "NAME");
    for (const Listing &l : kListings) {
        if (only != nullptr && only != &l) continue;
        int32_t st = l.fetch();
        if (st != TARN_OK) return fail_status(st);
        for (int32_t i = 0; i < tarn_task_count(); ++i) print_row(i);
    }
    return kExitOk;
}

int cmd_status(const Command &self, Args &args) {
    int rc = fetch_one(self, args);
    if (rc != kExitOk) return rc;
    uint64_t total = figure(tarn_task_total_length, 0);
    uint64_t done = figure(tarn_task_completed_length, 0);
    printf("gid          %s\n", std::string(tarn_task_gid(0)).c_str());
    printf("status       %s\n", std::string(tarn_task_status(0)).c_str());
    printf("name         %s\n", std::string(tarn_task_display_name(0)).c_str());
    printf("dir          %s\n", std::string(tarn_task_dir(0)).c_str());
    printf("progress     %s (%s of %s)\n", permille_text(tarn_task_progress_permille(0)).c_str(),
           human_bytes(done).c_str(), human_bytes(total).c_str());
    printf("completed    %llu\n", static_cast<unsigned long long>(done));
    printf("length       %llu\n", static_cast<unsigned long long>(total));
    printf("speed        down %s, up %s\n",
           human_speed(figure(tarn_task_download_speed, 0)).c_str(),
           human_speed(figure(tarn_task_upload_speed, 0)).c_str());
    printf("connections  %llu\n",
           static_cast<unsigned long long>(figure(tarn_task_connections, 0)));
    uint64_t code = 0;
    if (tarn_task_error_code(0, &code) == TARN_OK && code != 0)
        printf("error        %llu %s\n", static_cast<unsigned long long>(code),
               tarn_task_error_message(0));
    printf("files        %d\n", tarn_task_file_count(0));
    return kExitOk;
}

int cmd_files(const Command &self, Args &args) {
    int rc = fetch_one(self, args);
    if (rc != kExitOk) return rc;
    printf("%4s  %-3s  %12s  %s\n", "#", "SEL", "LENGTH", "PATH");
    for (int32_t f = 0; f < tarn_task_file_count(0); ++f) {
        uint64_t len = 0;
        tarn_task_file_length(0, f, &len);
        printf("%4d  %-3s  %12s  %s\n", f + 1, tarn_task_file_selected(0, f) == 1 ? "yes" : "no",
               human_bytes(len).c_str(), tarn_task_file_path(0, f));
    }
    return kExitOk;
}
