// The manual page, generated from the same command and option definitions
// that parse the command line, so the two cannot drift apart. The build
// runs "tarnctl man" to make tarnctl.1.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"

namespace tarnctl {

namespace {

// Only raw text may go in: a second pass would escape the backslashes the first one added, and
// font marks such as \fB would print as letters. That is why the callers below put their marks
// around the result, never inside the argument.
std::string roff(const std::string &text) {
    std::string r;
    for (char c : text) {
        // One pass over the input, so an added backslash is not escaped again: "-j" becomes "\-j"
        // and "a\b" becomes "a\eb". A bare "-" may be typeset as a hyphen, which spoils searching
        // for an option or pasting it into a shell.
        if (c == '\\')
            r += "\\e";
        else if (c == '-')
            r += "\\-";
        else
            r += c;
    }
    // A line that starts with "." or "'" is a request to roff and would vanish from the page. The
    // zero-width \& in front makes it text: ".5" becomes "\&.5".
    if (!r.empty() && (r[0] == '.' || r[0] == '\'')) r.insert(0, "\\&");
    return r;
}

// An empty group is how CLI11 hides an option. Help is dropped because subcommands inherit the
// flag, so it would otherwise be repeated under the commands.
bool listed(const CLI::Option *o) {
    return !o->get_group().empty() && o->get_name() != "--help" && o->get_name() != "-h,--help";
}

// The result must stay on one line, since .TP takes just the next line as its tag and the one
// after it as the body.
std::string option_head(const CLI::Option *o) {
    if (o->get_positional()) return fmt::format("\\fI{}\\fR", roff(o->get_name()));
    std::string names;
    // CLI11 keeps names without their dashes, so they are put back here. Long names come first
    // whatever the order of the definition: "-d,--daemon" gives "\-\-daemon, \-d".
    for (const std::string &n : o->get_lnames())
        names += (names.empty() ? "" : ", ") + roff("--" + n);
    for (const std::string &n : o->get_snames())
        names += (names.empty() ? "" : ", ") + roff("-" + n);
    std::string head = fmt::format("\\fB{}\\fR", names);
    // A flag takes no value and has a type size of 0, so --json ends after its names, while --url
    // goes on with URL in italics.
    if (o->get_type_size_max() > 0 && !o->get_type_name().empty())
        head += fmt::format(" \\fI{}\\fR", roff(o->get_type_name()));
    return head;
}

// Positionals and options follow in the order CLI11 holds them. For help, whose COMMAND is
// optional, the result is "\fBhelp\fR [\fICOMMAND\fR]".
std::string synopsis(const CLI::App *sub) {
    std::string s = fmt::format("\\fB{}\\fR", roff(sub->get_name()));
    for (const CLI::Option *o : sub->get_options(listed)) {
        std::string arg =
            o->get_positional() ? fmt::format("\\fI{}\\fR", roff(o->get_name())) : option_head(o);
        // Dots mark a positional that accepts several values.
        if (o->get_positional() && o->get_items_expected_max() > 1) arg += "...";
        // Brackets mark what may be left out; a required argument stands bare.
        s += o->get_required() ? " " + arg : " [" + arg + "]";
    }
    return s;
}

}  // namespace

// Needs the app after every command has been added, as run() in main.cpp has it when the man
// command is called. The text goes back to that command, which stores it in out(); run() prints it
// once the command has succeeded.
std::string man_page(const CLI::App &app) {
    std::string m;
    // The quotes keep "tarnctl VERSION" one argument of .TH; without them the space would split it
    // and shift the manual's title.
    m += fmt::format(".TH TARNCTL 1 \"\" \"tarnctl {}\" \"User Commands\"\n", TARNCTL_VERSION);
    m += ".SH NAME\ntarnctl \\- drive an aria2 download daemon over its JSON\\-RPC interface\n";
    m += ".SH SYNOPSIS\n.B tarnctl\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR...]\n";
    // The fixed prose from here on does not pass through roff(), because it carries font marks.
    // Dashes in it are escaped by hand, and an option renamed in main.cpp must be renamed here
    // too.
    m += ".SH DESCRIPTION\n"
         "tarnctl adds, follows and controls the downloads of an aria2 daemon started with\n"
         "\\fB\\-\\-enable\\-rpc\\fR, through libtarn. Tables are for people; \\fB\\-\\-json\\fR\n"
         "prints the daemon's answer as one JSON document for scripts. Every text that came\n"
         "from the daemon has its control characters replaced before it reaches a terminal.\n"
         "Nothing is printed on standard output unless the request succeeded.\n";
    m += ".SH OPTIONS\nThese may come before or after \\fICOMMAND\\fR.\n";
    for (const CLI::Option *o : app.get_options(listed))
        m += fmt::format(".TP\n{}\n{}\n", option_head(o), roff(o->get_description()));
    m += ".SH COMMANDS\n";
    // With a filter, get_subcommands returns the registered commands; without one it returns those
    // parsed in this run, which would be man alone. The filter leaves out man itself, whose group
    // is empty.
    for (const CLI::App *sub :
         app.get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); })) {
        m += fmt::format(".SS {}\n{}\n", synopsis(sub), roff(sub->get_description()));
        if (!sub->get_aliases().empty()) {
            std::string aliases;
            for (const std::string &a : sub->get_aliases()) aliases += " " + roff(a);
            // .br starts a new line, or the aliases would be filled into the description. Each
            // alias brings its own leading space, so none is needed after the colon.
            m += fmt::format(".br\nAlso:{}\n", aliases);
        }
        for (const CLI::Option *o : sub->get_options(listed))
            m += fmt::format(".TP\n{}\n{}\n", option_head(o), roff(o->get_description()));
    }
    // Restates resolve_settings in main.cpp by hand, so a change of precedence there belongs here
    // too. The two exit codes for a disagreement come from its clash variable: kExitUsage for the
    // command line, kExitSetup for the environment. Adjacent literals are joined as they stand: a
    // piece needs its trailing space to keep words apart, and .PP must follow a newline to count
    // as a request.
    m += ".SH WHICH DAEMON, WHICH SECRET\n"
         "One order decides which daemon a run asks: the command line (\\fB\\-d\\fR \\fINAME\\fR, "
         "\\fB\\-\\-url\\fR \\fIURL\\fR), then the environment (\\fBTARNCTL_DAEMON\\fR, "
         "\\fBTARNCTL_URL\\fR), then the config file (\\fBdaemon =\\fR \\fINAME\\fR, else its "
         "unnamed daemon). The first of them that names a daemon decides; the ones after it are "
         "not read.\n"
         ".PP\n"
         "A secret goes only to its own daemon's URL. A daemon named by \\fB\\-d\\fR, "
         "\\fBTARNCTL_DAEMON\\fR or \\fBdaemon =\\fR takes the secret of its section (or "
         "\\fB\\-\\-token\\-file\\fR, \\fB\\-\\-token\\-env\\fR); \\fB\\-d\\fR \\fINAME\\fR "
         "with \\fB\\-\\-url\\fR \\fIURL\\fR is a usage error unless \\fIURL\\fR is "
         "\\fINAME\\fR's own, and so (exit 3) are \\fBTARNCTL_DAEMON\\fR and "
         "\\fBTARNCTL_URL\\fR that disagree. A URL given by \\fB\\-\\-url\\fR or "
         "\\fBTARNCTL_URL\\fR carries only a secret given with it (\\fB\\-\\-token\\-file\\fR, "
         "\\fB\\-\\-token\\-env\\fR, \\fBTARNCTL_TOKEN_FILE\\fR), and the config file's only "
         "when it is the url of the file's unnamed daemon; its other settings (timeout, "
         "ca\\-file, insecure) are the unnamed daemon's. An error about the secret names where "
         "it came from: the option, the variable, or the config file's section and line.\n";
    // TARNCTL_DAEMON stands in both lists: resolve_settings reads it, and the program of events
    // --exec is given it. A tarnctl started by that program without -d or --url therefore asks the
    // daemon it names, if it is not empty.
    m += ".SH ENVIRONMENT\n"
         ".TP\n\\fBTARNCTL_URL\\fR\nthe endpoint when neither \\fB\\-\\-url\\fR nor "
         "\\fB\\-\\-daemon\\fR is given\n"
         ".TP\n\\fBTARNCTL_TOKEN_FILE\\fR\nthe token file when \\fB\\-\\-token\\-file\\fR is not "
         "given, for the unnamed daemon or a URL given by address; a named daemon takes its "
         "section's secret instead\n"
         ".TP\n\\fBTARNCTL_DAEMON\\fR\nthe named daemon when neither \\fB\\-\\-daemon\\fR nor "
         "\\fB\\-\\-url\\fR is given\n"
         ".TP\n\\fBTARNCTL_EVENT\\fR, \\fBTARNCTL_GID\\fR, \\fBTARNCTL_PATH\\fR, "
         "\\fBTARNCTL_NAME\\fR, \\fBTARNCTL_DIR\\fR, \\fBTARNCTL_DAEMON\\fR, "
         "\\fBTARNCTL_ERROR_CODE\\fR, \\fBTARNCTL_ERROR_MESSAGE\\fR\n"
         "set for the program of \\fBevents \\-\\-exec\\fR, which also gets EVENT GID PATH as "
         "its arguments; it is started without a shell, and one at a time\n";
    // The refusal of an unknown name is require_known in main.cpp, which fails with kExitSetup and
    // lists the known daemons.
    m += ".SH FILES\n"
         ".TP\n\\fI$XDG_CONFIG_HOME/tarnctl/config\\fR (or \\fI~/.config/tarnctl/config\\fR)\n"
         "defaults as \\fIkey\\fR = \\fIvalue\\fR lines: url, token\\-file, timeout, ca\\-file,\n"
         "insecure, and secret. A \\fB#\\fR at the start of a line, or after a blank, starts "
         "a comment to the end of the line; a value that holds \\(dq #\\(dq is put in double "
         "quotes. A mistake in the file names the file and the line (exit 3). "
         "A file holding a secret is refused when other users can read "
         "it, and any file when others may write its own folder.\n"
         "A line \\fB[\\fR\\fINAME\\fR\\fB]\\fR starts the section of a named daemon, which "
         "holds the same keys for it alone (nothing is inherited from the lines before the "
         "first section, which are the unnamed daemon); \\fBdaemon =\\fR \\fINAME\\fR before "
         "the first section picks the default. An unknown name is refused with the known ones "
         "(exit 3). \\fBtarnctl daemons\\fR lists them.\n"
         "The environment overrides the file, and the command line both (see WHICH DAEMON, "
         "WHICH SECRET).\n";
    m += ".SH TABLES\n"
         "The table of \\fBlist\\fR fits \\fBCOLUMNS\\fR when it holds a number, else the "
         "terminal, else 80 columns: on a narrow screen UP, ETA, SIZE, DOWN and PROGRESS are "
         "left out in that order, the name and a failed download's reason (the ERROR column) "
         "are cut with an ellipsis, and no line wraps. \\fB\\-\\-wide\\fR shows every column "
         "whole.\n";
    // The exception covers the request time limit alone. By this rule --timeout 1000 is a thousand
    // seconds, but --timeout 1500 is one and a half, with the warning.
    m += ".SH TIMES\n"
         "Every option that takes a time (\\fB\\-\\-timeout\\fR, \\fBwait \\-\\-timeout\\fR, "
         "\\fB\\-\\-interval\\fR, \\fB\\-\\-autoclear\\fR, the config file's "
         "\\fBtimeout\\fR) takes a number with a unit, \\fB500ms\\fR, \\fB3s\\fR, "
         "\\fB2m\\fR, \\fB1h\\fR, or a bare number, which is seconds. The request time "
         "limit (\\fB\\-\\-timeout\\fR before or after the command, and \\fBtimeout\\fR "
         "in the config file) once took bare milliseconds: a bare number over 1000 there is "
         "still read as milliseconds, with a warning on standard error that asks for the "
         "\\fBms\\fR; this reading will go.\n";
    // \(dq is the double quote, and roff reads exactly two characters after "\(", so "\(dquri" is
    // a quote followed by "uri".
    m += ".SH JSON\n"
         "With \\fB\\-\\-json\\fR, each download of \\fBlist\\fR and \\fBstatus\\fR (with "
         "\\fB\\-\\-all\\fR too) is the "
         "daemon's object with what tarnctl derives beside its members: \\fBname\\fR (the one "
         "shown, with \\fBname_from\\fR \\(dquri\\(dq or \\(dqmagnet\\(dq when it is not "
         "the daemon's), \\fBprogress\\fR (percent, or null), \\fBeta\\fR (seconds left, or "
         "null when not downloading) and \\fBdaemon\\fR (the config file's name, empty for the "
         "unnamed daemon). The lines of \\fBtop \\-\\-json\\fR and \\fBevents \\-\\-json\\fR "
         "are events, not downloads: time, event, gid, \\fBname\\fR (with \\fBname_from\\fR), "
         "path, \\fBdaemon\\fR (with \\fB\\-\\-all\\fR, or a named daemon), and for an error "
         "its code and message.\n";
    // refuse_secret_arguments in main.cpp enforces the first sentence before parsing, so that no
    // parse error can repeat the secret.
    m += ".SH SECRETS\n"
         "The secret is never taken from an argument. A token file must be a regular file; its\n"
         "first line is the secret. \\fB\\-\\-token\\-file \\-\\fR reads it from standard input.\n";
    // The same codes are listed in kFooter in main.cpp; keep the two in step.
    m += ".SH EXIT STATUS\n"
         ".TP\n0\nsuccess\n.TP\n1\nthe daemon, the connection or its answer failed\n"
         ".TP\n2\nthe command line is wrong\n"
         ".TP\n3\na token file, config file, variable or input file is unusable\n";
    // .nf turns filling off so that each command keeps its own line, and .fi turns it on again.
    // The piece that begins with "'.[].gid'" continues the line before it: with a newline in
    // between, its leading quote would make roff take it for a request.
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
