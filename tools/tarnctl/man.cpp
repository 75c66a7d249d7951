// The manual page, generated from the same command and option definitions
// that parse the command line, so the two cannot drift apart. The build
// runs "tarnctl man" to make tarnctl.1.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"

namespace tarnctl {

namespace {

// Builds the manual page as one string from the CLI11 app, with fixed sections written here by
// hand. man_page walks the options and subcommands; option_head and synopsis shape each entry, and
// listed decides which options appear. Text from the definitions passes through roff so that it
// cannot be read as markup, while the hand-written parts carry their escapes already. The caller
// must have finished registering the commands, since only what is defined by then is printed.
std::string roff(const std::string &text) {
    std::string r;
    for (char c : text) {
        // Each source character is looked at once, so the backslashes added here are not escaped
        // again: "a-b" becomes "a\-b".
        if (c == '\\')
            r += "\\e";
        else if (c == '-')
            r += "\\-";
        else
            r += c;
    }
    // A dot or apostrophe at the start of a line marks a roff request, and the line would vanish
    // from the page. The zero-width \& in front makes it text: ".netrc" becomes "\&.netrc".
    if (!r.empty() && (r[0] == '.' || r[0] == '\'')) r.insert(0, "\\&");
    return r;
}

// An empty group is how CLI11 hides an option. Help is left out by name, as it would otherwise be
// repeated under each command.
bool listed(const CLI::Option *o) {
    return !o->get_group().empty() && o->get_name() != "--help" && o->get_name() != "-h,--help";
}

// Gives the names in bold, long ones first, then the value in italics. For -d,--daemon with type
// NAME that is "\fB\-\-daemon, \-d\fR \fINAME\fR". A positional is just its name in italics.
std::string option_head(const CLI::Option *o) {
    if (o->get_positional()) return fmt::format("\\fI{}\\fR", roff(o->get_name()));
    std::string names;
    for (const std::string &n : o->get_lnames())
        names += (names.empty() ? "" : ", ") + roff("--" + n);
    for (const std::string &n : o->get_snames())
        names += (names.empty() ? "" : ", ") + roff("-" + n);
    std::string head = fmt::format("\\fB{}\\fR", names);
    // A flag takes no value, so its type size is 0 and nothing follows the names.
    if (o->get_type_size_max() > 0 && !o->get_type_name().empty())
        head += fmt::format(" \\fI{}\\fR", roff(o->get_type_name()));
    return head;
}

// Makes the one-line usage of a command: its name, then its options and arguments in the order
// CLI11 returns them.
std::string synopsis(const CLI::App *sub) {
    std::string s = fmt::format("\\fB{}\\fR", roff(sub->get_name()));
    for (const CLI::Option *o : sub->get_options(listed)) {
        std::string arg =
            o->get_positional() ? fmt::format("\\fI{}\\fR", roff(o->get_name())) : option_head(o);
        // An argument that accepts more than one value gets dots; an optional FILE of that kind
        // reads "[FILE...]" on the page.
        if (o->get_positional() && o->get_items_expected_max() > 1) arg += "...";
        s += o->get_required() ? " " + arg : " [" + arg + "]";
    }
    return s;
}

}  // namespace

// run calls this from the man command, after it has set the groups and cleared the positionals'
// type names; the page shows the app in that state.
std::string man_page(const CLI::App &app) {
    std::string m;
    // The date field is left empty, so the page depends on the version and the definitions, not on
    // the day of the build.
    m += fmt::format(".TH TARNCTL 1 \"\" \"tarnctl {}\" \"User Commands\"\n", TARNCTL_VERSION);
    m += ".SH NAME\ntarnctl \\- drive an aria2 download daemon over its JSON\\-RPC interface\n";
    m += ".SH SYNOPSIS\n.B tarnctl\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR...]\n";
    m += ".SH DESCRIPTION\n"
         "tarnctl adds, follows and controls the downloads of an aria2 daemon started with\n"
         "\\fB\\-\\-enable\\-rpc\\fR, through libtarn. Tables are for people; \\fB\\-\\-json\\fR\n"
         "prints the daemon's answer as one JSON document for scripts. Every text that came\n"
         "from the daemon has its control characters replaced before it reaches a terminal.\n"
         "Nothing is printed on standard output unless the request succeeded.\n";
    m += ".SH OPTIONS\nThese may come before or after \\fICOMMAND\\fR.\n";
    // .TP takes the next line as the tag and what follows as its indented text, so option_head has
    // to stay on one line.
    for (const CLI::Option *o : app.get_options(listed))
        m += fmt::format(".TP\n{}\n{}\n", option_head(o), roff(o->get_description()));
    m += ".SH COMMANDS\n";
    // Skips commands with an empty group, which is how run keeps "man" itself off the page.
    for (const CLI::App *sub :
         app.get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); })) {
        m += fmt::format(".SS {}\n{}\n", synopsis(sub), roff(sub->get_description()));
        if (!sub->get_aliases().empty()) {
            std::string aliases;
            // Each alias brings its own leading space, so the format below has none after the
            // colon: an alias "ls" gives "Also: ls".
            for (const std::string &a : sub->get_aliases()) aliases += " " + roff(a);
            m += fmt::format(".br\nAlso:{}\n", aliases);
        }
        for (const CLI::Option *o : sub->get_options(listed))
            m += fmt::format(".TP\n{}\n{}\n", option_head(o), roff(o->get_description()));
    }
    // From here on the text is raw roff and does not pass through roff(). A hyphen must be written
    // as \\- in the source to reach the page as \-.
    m += ".SH ENVIRONMENT\n"
         ".TP\n\\fBTARNCTL_URL\\fR\nthe endpoint when \\fB\\-\\-url\\fR is not given\n"
         ".TP\n\\fBTARNCTL_TOKEN_FILE\\fR\nthe token file when \\fB\\-\\-token\\-file\\fR is not "
         "given\n"
         ".TP\n\\fBTARNCTL_DAEMON\\fR\nthe named daemon when \\fB\\-\\-daemon\\fR is not given; "
         "a daemon picked by name (here or with \\fB\\-\\-daemon\\fR) takes its address and "
         "secret from its section, and \\fBTARNCTL_URL\\fR and \\fBTARNCTL_TOKEN_FILE\\fR do not "
         "apply to it\n"
         ".TP\n\\fBTARNCTL_EVENT\\fR, \\fBTARNCTL_GID\\fR, \\fBTARNCTL_PATH\\fR, "
         "\\fBTARNCTL_NAME\\fR, \\fBTARNCTL_DIR\\fR, \\fBTARNCTL_DAEMON\\fR, "
         "\\fBTARNCTL_ERROR_CODE\\fR, \\fBTARNCTL_ERROR_MESSAGE\\fR\n"
         "set for the program of \\fBevents \\-\\-exec\\fR, which also gets EVENT GID PATH as "
         "its arguments; it is started without a shell, and one at a time\n";
    // This section describes rules that config_scan, config_load and resolve_settings carry out.
    // Unlike the option lists, it is not generated and has to be edited along with them.
    m += ".SH FILES\n"
         ".TP\n\\fI$XDG_CONFIG_HOME/tarnctl/config\\fR (or \\fI~/.config/tarnctl/config\\fR)\n"
         "defaults as \\fIkey\\fR = \\fIvalue\\fR lines: url, token\\-file, timeout, ca\\-file,\n"
         "insecure, and secret. A file holding a secret is refused when other users can read "
         "it, and any file when others may write its own folder.\n"
         "A line \\fB[\\fR\\fINAME\\fR\\fB]\\fR starts the section of a named daemon, which "
         "holds the same keys for it alone (nothing is inherited from the lines before the "
         "first section, which are the unnamed daemon); \\fBdaemon =\\fR \\fINAME\\fR before "
         "the first section picks the default. An unknown name is refused with the known ones "
         "(exit 3). \\fBtarnctl daemons\\fR lists them.\n"
         "The environment overrides the file, and the command line both.\n";
    m += ".SH SECRETS\n"
         "The secret is never taken from an argument. A token file must be a regular file; its\n"
         "first line is the secret. \\fB\\-\\-token\\-file \\-\\fR reads it from standard input.\n";
    // The same four codes are described in kFooter in main.cpp, so a change belongs in both
    // places.
    m += ".SH EXIT STATUS\n"
         ".TP\n0\nsuccess\n.TP\n1\nthe daemon, the connection or its answer failed\n"
         ".TP\n2\nthe command line is wrong\n"
         ".TP\n3\na token file, config file, variable or input file is unusable\n";
    // .nf turns off line filling so that each command keeps its own line, and .fi turns it on
    // again.
    m += ".SH EXAMPLES\n.nf\n"
         "tarnctl \\-\\-token\\-file ~/.aria2/secret list\n"
         "tarnctl add https://example.org/a.iso https://mirror.example.net/a.iso \\-\\-dir /srv\n"
         "tarnctl list \\-\\-json | jq \\-r '.[].gid'\n"
         "tarnctl top \\-\\-allow\\-writes\n"
         "tarnctl \\-d nas list\n"
         "tarnctl add \\-i downloads.txt && tarnctl wait $(tarnctl list waiting \\-j | jq \\-r "
         "'.[].gid')\n"
         "tarnctl events \\-\\-exec ~/bin/on\\-done\n"
         "source <(tarnctl completion bash)\n"
         ".fi\n";
    return m;
}

}  // namespace tarnctl
