// The command table and the usage text built from it.
#include <string.h>

#include "tarnctl.h"

namespace {

// Maps each command word to its argument synopsis, its one-line summary and the function that
// carries it out. find_command looks a typed word up in the table and hands back its row, while
// print_usage walks the same rows to list the commands. A new row is thus reachable and documented
// at once, and the order of the rows is the order the user sees.
const Command kCommands[] = {
    {"version", "", "the daemon's version and features", cmd_version},
    {"stat", "", "global speeds and download counts", cmd_stat},
    {"list", "[active|waiting|stopped]", "a table of downloads (all three lists by default)",
     cmd_list},
    {"status", "GID", "one download in detail", cmd_status},
    {"files", "GID", "the files of a download", cmd_files},
    {"options", "GID", "the options of a download, one KEY=VALUE a line", cmd_options},
    {"global-options", "", "the daemon's global options, one KEY=VALUE a line", cmd_global_options},
    {"add", "URI [--dir DIR] [--out NAME]", "add a download; prints its GID", cmd_add},
    {"add-torrent", "FILE [--dir DIR]", "add a torrent file; prints its GID", cmd_add_torrent},
    {"add-magnet", "LINK [--dir DIR]", "add a magnet link; prints its GID", cmd_add_magnet},
    {"pause", "GID [--force]", "pause a download", cmd_pause},
    {"unpause", "GID", "let a paused download wait for its turn again", cmd_unpause},
    {"remove", "GID [--force]", "stop and remove a download", cmd_remove},
    {"pause-all", "[--force]", "pause every download", cmd_pause_all},
    {"unpause-all", "", "unpause every download", cmd_unpause_all},
    {"purge", "", "forget completed, failed and removed downloads", cmd_purge},
    {"save-session", "", "write the daemon's session file now", cmd_save_session},
    {"change-option", "GID KEY VALUE", "change one option of a download", cmd_change_option},
    {"change-global-option", "KEY VALUE", "change one global option", cmd_change_global_option},
    {"position", "GID POS set|cur|end",
     "move a waiting download in the queue; prints its new position", cmd_position},
    {"shutdown", "[--force]", "stop the daemon", cmd_shutdown},
};

}  // namespace

// Returns a pointer into the static table, valid for the whole run and not the caller's to free,
// or nullptr for an unknown word. The match is exact: "stat" does not find "status", and "stats"
// finds nothing. name must not be null, since strcmp reads it.
const Command *find_command(const char *name) {
    for (const Command &c : kCommands)
        if (strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

void print_usage(FILE *out) {
    fputs(
        "usage: tarnctl [OPTIONS] COMMAND [ARGS...]\n"
        "\n"
        "Drives an aria2 daemon over its JSON-RPC interface.\n"
        "\n"
        "Options (before the command):\n"
        "  --url URL          the daemon's endpoint (default http://127.0.0.1:6800/jsonrpc)\n"
        "  --token-file FILE  read the daemon's --rpc-secret from the first line of FILE\n"
        "  --token-env VAR    read it from the environment variable VAR\n"
        "  --timeout MS       give up on a request after MS milliseconds (default 60000)\n"
        "  --ca-file FILE     trust the certificate authorities in FILE for https://\n"
        "  --insecure         do not verify the daemon's TLS certificate\n"
        "  -h, --help         this text; COMMAND --help describes one command\n"
        "\n"
        "The secret is never taken from the command line.\n"
        "\n"
        "Commands:\n",
        out);
    for (const Command &c : kCommands) {
        // The blank is added only when there is a synopsis, so "version" stays bare while "pause"
        // becomes "pause GID [--force]".
        std::string head = std::string(c.name) + (c.synopsis[0] != '\0' ? " " : "") + c.synopsis;
        // Pads the head to 36 columns so that the summaries line up. The longest head, "add URI
        // [--dir DIR] [--out NAME]", has 32; one over 36 would not be cut but would push its
        // summary to the right.
        fprintf(out, "  %-36s %s\n", head.c_str(), c.summary);
    }
    fputs(
        "\n"
        "Exit status: 0 success, 1 the daemon or the connection failed, 2 usage error,\n"
        "3 a token file, variable or input file is unusable.\n",
        out);
}
