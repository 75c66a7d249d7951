// Every daemon of the config file at once (all.cpp).
#ifndef TARNCTL_ALL_H
#define TARNCTL_ALL_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarn.h"
#include "tarn_curl.h"
#include "tarnctl.h"

namespace tarnctl {

// One daemon with a client of its own.
struct Remote {
    std::string name;  // "" for the unnamed daemon
    Settings settings;
    tarn_curl *http = nullptr;
    tarn_client *client = nullptr;
    std::string error;          // why it could not be asked, or why it failed
    bool setup_failed = false;  // its settings are unusable: it is never asked
    // A daemon that failed a refresh is asked again from retry_at on (a
    // steady-clock time in seconds), the wait doubling up to kRetryMax.
    double retry_at = 0, backoff = 0;
    static constexpr double kRetryMax = 5.0;

    Remote() = default;
    Remote(const Remote &) = delete;
    Remote &operator=(const Remote &) = delete;
    ~Remote();
    // The failure for a status of this client's last call, worded as for a
    // single daemon.
    Failure failure(int32_t status) const;
    void check(int32_t status) const;
    // The client's last result, parsed.
    JsonDoc result() const;
    std::string shown_name() const;
};

// Every daemon of the config file, each set up (or with the reason it
// could not be). Fails (kExitSetup) when the file names none.
std::vector<std::unique_ptr<Remote>> open_all();
// Runs f for every usable daemon at once, each on a thread of its own; a
// failure inside f is kept in that daemon's error. A daemon whose retry
// time has not come is left out and keeps its error.
void on_each(std::vector<std::unique_ptr<Remote>> &all, const std::function<void(Remote &)> &f);
// Reports each daemon's error on its own line, and exit 1 when there is
// one. Whether any failed.
bool report_failed(const std::vector<std::unique_ptr<Remote>> &all);

struct Snapshot;
struct TaskRow;
// One refresh of one daemon, its rows and events marked with its name.
Snapshot refresh_remote(Remote &r, const Snapshot *before);
// One refresh of every daemon at once, merged in the config file's order;
// each daemon that failed is a line in *errors. A daemon that fails is
// asked again on a later refresh, after a wait that doubles from one
// second up to kRetryMax, and its rows and totals are back as soon as it
// answers.
Snapshot refresh_all(std::vector<std::unique_ptr<Remote>> &all, const Snapshot *before,
                     std::vector<std::string> *errors);

// The commands' --all forms.
void cmd_list_all(int mask, bool json, size_t width);
void cmd_stat_all(bool json);
// Fills *row from the daemon that knows gid (printing its object for
// json); false when none does and another failed.
bool status_all(const std::string &gid, bool json, TaskRow *row);
// A write command's call for one download on client c (force: its forced
// form), and one for the whole daemon. Each arms nothing: the caller does.
using GidWrite = int32_t (*)(tarn_client *c, const char *gid, int32_t force);
using DaemonWrite = int32_t (*)(tarn_client *c);
// aria2.changeOption of one key on client c.
int32_t change_one_option(tarn_client *c, const std::string &gid, const std::string &key,
                          const std::string &value);

// write for each GID on the daemon that holds it (stopped, when given and
// not write itself, for one that has stopped, and said so); one line per
// GID that fails, exit 1.
void gids_all(const std::vector<std::string> &gids, GidWrite write, GidWrite stopped, bool force,
              bool json);
// The daemon that holds gid (its status there in *status, when given);
// nullptr when none does. A daemon that does not answer keeps its error.
Remote *holder_of(std::vector<std::unique_ptr<Remote>> &all, const std::string &gid,
                  std::string *status);
// change-option on the daemon that holds gid.
void change_option_all(const std::string &gid, const std::string &key, const std::string &value,
                       bool json);
// A daemon-wide write (pause-all, ...) on every daemon.
void simple_all(DaemonWrite write, bool json);

}  // namespace tarnctl

#endif  // TARNCTL_ALL_H
