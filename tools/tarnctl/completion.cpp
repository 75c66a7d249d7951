// Shell completion for bash, zsh and fish, generated from the same command
// and option definitions that parse the command line, print --help and
// make the man page, so that none of the four can drift from the others.
//
// GIDs are completed from the daemon (the hidden command complete-gids,
// with a 200 ms limit, so that a daemon that does not answer costs the
// user no more than that); daemon names from the config file
// (complete-daemons).
#include <algorithm>
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"
#include "tasks.h"

namespace tarnctl {

namespace {

// Turns the CLI11 definitions into completion scripts and serves the words those scripts ask for
// while the user types. options_of and commands_of flatten the app into OptInfo and CmdInfo.
// candidates_function writes these as one shell function, which bash_script and zsh_script wrap,
// while fish_script writes them as complete lines. The app is read only when the completion
// command runs, after the subcommands are registered. The scripts call complete-gids and
// complete-daemons, so those names and their line format must stay in step with the text generated
// here.
struct OptInfo {
    std::vector<std::string> names;  // "-d", "--daemon"
    std::string desc;
    bool value = false;
    std::string kind;  // "file", "dir", "command", "daemon", "" for any text
    std::vector<std::string> choices;
};

// What a plain word after the command completes to is decided by positional alone; the choices
// here count only when it says "choices". An empty positional means nothing is offered.
struct CmdInfo {
    std::string name, desc;
    std::vector<std::string> aliases;
    std::vector<OptInfo> opts;
    std::string positional;  // "gid", "file", "choices" or ""
    std::vector<std::string> choices;
};

// The words of a set validator's description, "{a,b,c}" (CLI11's form).
std::vector<std::string> choices_of(CLI::Option *o) {
    std::vector<std::string> words;
    CLI::Validator *v = nullptr;
    try {
        // CLI11 throws when the option has no validator at that index, which here simply means no
        // fixed words. Only the first validator is looked at, so a set of choices has to be added
        // before any other check.
        v = o->get_validator(0);
    } catch (const CLI::OptionNotFound &) {
        return words;
    }
    if (v == nullptr) return words;
    std::string d = v->get_description();
    size_t b = d.find('{'), e = d.find('}');
    // A description without a pair of braces in the right order is not a set. For
    // "{bash,zsh,fish}" the braces are at 0 and 14, and the 13 characters between them are split
    // below.
    if (b == std::string::npos || e == std::string::npos || e < b) return words;
    std::string list = d.substr(b + 1, e - b - 1);
    size_t at = 0;
    // The test includes the size itself, because a comma at the very end leaves the position
    // there; substr then gives an empty word, which is dropped.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string w =
            list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!w.empty()) words.push_back(w);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return words;
}

std::vector<OptInfo> options_of(const CLI::App *app) {
    std::vector<OptInfo> opts;
    // The cast is there to get non-const option pointers, which choices_of takes; the options are
    // only read.
    for (CLI::Option *o : const_cast<CLI::App *>(app)->get_options()) {
        // Positionals have no dashes to complete and are handled in commands_of.
        if (o->get_positional()) continue;
        OptInfo i;
        for (const std::string &n : o->get_snames()) i.names.push_back("-" + n);
        for (const std::string &n : o->get_lnames()) i.names.push_back("--" + n);
        i.desc = o->get_description();
        // A flag expects no value, so the word after it must not be skipped as one. The scan in
        // the generated script depends on this being right.
        i.value = o->get_expected_max() > 0 && !o->get_type_name().empty();
        const std::string &t = o->get_type_name();
        // The kind follows from the type name given in the option's definition, so a changed type
        // name there also changes what the shells offer. NAME is too general and counts only for
        // the daemon option.
        if (t == "FILE") i.kind = "file";
        if (t == "DIR") i.kind = "dir";
        if (t == "PROGRAM") i.kind = "command";
        if (t == "NAME" && o->check_lname("daemon")) i.kind = "daemon";
        i.choices = choices_of(o);
        opts.push_back(std::move(i));
    }
    return opts;
}

std::vector<CmdInfo> commands_of(const CLI::App &app) {
    std::vector<CmdInfo> cmds;
    // Commands with an empty group are hidden and left out here as well, which keeps the two
    // helper commands out of the scripts.
    for (const CLI::App *sub :
         app.get_subcommands([](const CLI::App *s) { return !s->get_group().empty(); })) {
        CmdInfo c;
        c.name = sub->get_name();
        c.desc = sub->get_description();
        c.aliases = sub->get_aliases();
        c.opts = options_of(sub);
        for (CLI::Option *o : const_cast<CLI::App *>(sub)->get_options()) {
            if (!o->get_positional()) continue;
            // Other positional names leave the field as it is, so for get-option the KEY after GID
            // does not undo "gid".
            if (o->get_name() == "GID") c.positional = "gid";
            if (o->get_name() == "FILE") c.positional = "file";
            std::vector<std::string> ch = choices_of(o);
            // A fixed set of words wins over the name: LIST of the list command offers active,
            // waiting and stopped.
            if (!ch.empty()) {
                c.positional = "choices";
                c.choices = ch;
            }
        }
        cmds.push_back(std::move(c));
    }
    return cmds;
}

std::string join(const std::vector<std::string> &words, const char *sep = " ") {
    std::string s;
    // The separator goes in only once there is text before it, so a and b with "|" give a|b, and
    // an empty list gives an empty string.
    for (const std::string &w : words) s += (s.empty() ? "" : sep) + w;
    return s;
}

std::vector<std::string> names_of(const std::vector<OptInfo> &opts, bool valued_only,
                                  const char *kind = nullptr) {
    std::vector<std::string> names;
    for (const OptInfo &o : opts) {
        if (valued_only && !o.value) continue;
        if (kind != nullptr && o.kind != kind) continue;
        names.insert(names.end(), o.names.begin(), o.names.end());
    }
    return names;
}

// The options that take a value, of tarnctl and of every command: what
// the word after them is.
std::vector<OptInfo> all_valued(const std::vector<OptInfo> &global,
                                const std::vector<CmdInfo> &cmds) {
    std::vector<OptInfo> all;
    // An option shared by several commands is kept once if names, kind and choices agree. If one
    // of these differs, both stay, and in the generated case statement the first match wins; as
    // the global options are added first, they come before those of a command.
    auto add = [&](const OptInfo &o) {
        if (!o.value) return;
        for (const OptInfo &have : all)
            if (have.names == o.names && have.kind == o.kind && have.choices == o.choices) return;
        all.push_back(o);
    };
    for (const OptInfo &o : global) add(o);
    for (const CmdInfo &c : cmds)
        for (const OptInfo &o : c.opts) add(o);
    return all;
}

std::vector<std::string> command_words(const std::vector<CmdInfo> &cmds) {
    std::vector<std::string> words;
    for (const CmdInfo &c : cmds) {
        words.push_back(c.name);
        words.insert(words.end(), c.aliases.begin(), c.aliases.end());
    }
    return words;
}

// The shell-neutral core of bash and zsh: a function that, given the
// words before the cursor, prints the candidates one a line, or the
// single word "@files", "@dirs" or "@commands" for the shell's own.
// Both shells take this POSIX-like text; only the arrays differ.
std::string candidates_function(const CLI::App &app, bool zsh) {
    // The generated function first scans the words, then answers in a fixed order: the value of an
    // option, an option name, a command name, the command's own argument. Each of the first three
    // answers returns, so a later part can rely on the earlier ones not applying.
    std::vector<OptInfo> global = options_of(&app);
    std::vector<CmdInfo> cmds = commands_of(app);
    std::vector<OptInfo> valued = all_valued(global, cmds);
    std::string f;
    f += "# __tarnctl_candidates WORD...: the words so far, the last the one being completed.\n";
    f += "__tarnctl_candidates() {\n";
    f += "    local cmd= daemon= url= token= prev= cur= n=$# i=0 w skip=\n";
    f += "    for w in \"$@\"; do\n";
    f += "        i=$((i + 1))\n";
    // The last word is the one being typed, so it is not scanned as an option or a command. The
    // loop ends before prev is changed, which leaves prev at the word in front of the cursor.
    f += "        if [ \"$i\" -eq \"$n\" ]; then cur=$w; break; fi\n";
    f += "        prev=$w\n";
    // The word after an option with a value belongs to that option. In "-d home list", home is
    // stored as the daemon and list is then taken as the command; without this step home would be.
    f += "        if [ -n \"$skip\" ]; then\n";
    // Where the daemon is, for GIDs: the line's own -d, --url, --token-file.
    f += "            case $skip in daemon) daemon=$w ;; url) url=$w ;; token) token=$w ;; esac\n";
    f += "            skip=; continue\n";
    f += "        fi\n";
    f += "        case $w in\n";
    f += "            -d|--daemon) skip=daemon ;;\n";
    f += "            --url) skip=url ;;\n";
    f += "            --token-file) skip=token ;;\n";
    // The joined form needs no skip, as the value is in the same word: --daemon=home leaves home
    // once the prefix is cut off.
    f += "            --daemon=*) daemon=${w#--daemon=} ;;\n";
    f += "            --url=*) url=${w#--url=} ;;\n";
    f += "            --token-file=*) token=${w#--token-file=} ;;\n";
    std::vector<std::string> other = names_of(valued, true);
    // These four already have arms of their own above that record or mark the value, so they are
    // removed from the general list.
    other.erase(std::remove_if(other.begin(), other.end(),
                               [](const std::string &n) {
                                   return n == "-d" || n == "--daemon" || n == "--url" ||
                                          n == "--token-file";
                               }),
                other.end());
    // For the rest the value is skipped without being kept. The arm needs at least one name to be
    // valid shell text; --interval of the wait command is one.
    f += fmt::format("            {}) skip=1 ;;\n", join(other, "|"));
    // Other options are passed over, and only the first plain word becomes the command. Later
    // plain words are its arguments and do not replace it.
    f += "            -*) ;;\n";
    f += "            *) [ -z \"$cmd\" ] && cmd=$w ;;\n";
    f += "        esac\n";
    f += "    done\n";
    // If skip is still set after the scan, the word being typed is the value of the option in
    // prev.
    f += "    if [ -n \"$skip\" ]; then\n";
    f += "        case $prev in\n";
    // Later assignments win, so a fixed set of choices goes before the kind. An option with
    // neither gets no arm, and the function then returns with nothing printed, which offers no
    // words for free text.
    for (const OptInfo &o : valued) {
        std::string what;
        if (o.kind == "file") what = "echo @files";
        if (o.kind == "dir") what = "echo @dirs";
        if (o.kind == "command") what = "echo @commands";
        if (o.kind == "daemon") what = "command tarnctl complete-daemons 2>/dev/null";
        // The shell's printf repeats its format for each argument, which puts one word on each
        // line. The words are written unquoted, so a choice has to be a plain shell word.
        if (!o.choices.empty()) what = fmt::format("printf '%s\\n' {}", join(o.choices));
        if (what.empty()) continue;
        f += fmt::format("            {}) {} ;;\n", join(o.names, "|"), what);
    }
    f += "        esac\n";
    f += "        return 0\n";
    f += "    fi\n";
    f += "    case $cur in\n";
    f += "        -*)\n";
    f += "            case $cmd in\n";
    for (const CmdInfo &c : cmds) {
        // A command and its aliases share one arm: get-option and options give the pattern
        // get-option|options.
        std::vector<std::string> names{c.name};
        names.insert(names.end(), c.aliases.begin(), c.aliases.end());
        // The command's own options, then tarnctl's that may follow it.
        std::vector<std::string> words = names_of(c.opts, false);
        // The find test keeps an option that the command defines itself from being listed twice;
        // --version is left out after a command.
        for (const std::string &g : names_of(global, false))
            if (g != "--version" && std::find(words.begin(), words.end(), g) == words.end())
                words.push_back(g);
        f += fmt::format("                {}) printf '%s\\n' {}; return 0 ;;\n", join(names, "|"),
                         join(words));
    }
    f += "            esac\n";
    // Reached when no command has been typed yet or the word is not a known one; only the global
    // options are offered then.
    f += fmt::format("            printf '%s\\n' {}\n", join(names_of(global, false)));
    f += "            return 0 ;;\n";
    f += "    esac\n";
    f += "    if [ -z \"$cmd\" ]; then\n";
    f += fmt::format("        printf '%s\\n' {}\n", join(command_words(cmds)));
    f += "        return 0\n";
    f += "    fi\n";
    f += "    case $cmd in\n";
    for (const CmdInfo &c : cmds) {
        if (c.positional.empty()) continue;
        std::vector<std::string> names{c.name};
        names.insert(names.end(), c.aliases.begin(), c.aliases.end());
        std::string what;
        // Each ${x:+...} part expands to nothing when the variable is empty, so only the options
        // the user typed are passed on, and the GIDs come from the daemon that the command line
        // names. The word command bypasses a shell function or alias called tarnctl.
        if (c.positional == "gid")
            what =
                "command tarnctl ${daemon:+--daemon=$daemon} ${url:+--url=$url} "
                "${token:+--token-file=$token} --timeout 200ms complete-gids "
                "2>/dev/null";
        if (c.positional == "file") what = "echo @files";
        if (c.positional == "choices") what = fmt::format("printf '%s\\n' {}", join(c.choices));
        f += fmt::format("        {}) {} ;;\n", join(names, "|"), what);
    }
    f += "    esac\n";
    f += "}\n";
    (void)zsh;
    return f;
}

std::string bash_script(const CLI::App &app) {
    std::string s = "# bash completion for tarnctl (tarnctl completion bash)\n";
    s += candidates_function(app, false);
    // The slice drops the program name and ends at the cursor: for "tarnctl list ac" the cursor
    // word is number 2, so list and ac are passed. The three @ words hand over to bash's own
    // completion; otherwise compgen keeps the words that start with the current one.
    s += R"(_tarnctl() {
    local cur=${COMP_WORDS[COMP_CWORD]} words
    words=$(__tarnctl_candidates "${COMP_WORDS[@]:1:COMP_CWORD}")
    case $words in
        @files) COMPREPLY=($(compgen -f -- "$cur")) ;;
        @dirs) COMPREPLY=($(compgen -d -- "$cur")) ;;
        @commands) COMPREPLY=($(compgen -c -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "$words" -- "$cur")) ;;
    esac
}
complete -o filenames -F _tarnctl tarnctl
)";
    return s;
}

std::string zsh_script(const CLI::App &app) {
    // The #compdef line has to be the first of the script, as zsh looks for it there when it loads
    // completions from a directory.
    std::string s = "#compdef tarnctl\n# zsh completion for tarnctl (tarnctl completion zsh)\n";
    s += candidates_function(app, true);
    // zsh arrays start at 1, so words from 2 to CURRENT are the same slice as in bash, and (@f)
    // splits the output at line ends. The test at the end covers both ways of loading: autoloaded
    // as _tarnctl, the text runs as the function and must call it at once; sourced, it registers
    // the function if compdef exists.
    s += R"(_tarnctl() {
    local -a words_found
    words_found=("${(@f)$(__tarnctl_candidates "${(@)words[2,CURRENT]}")}")
    case ${words_found[1]} in
        @files) _files ;;
        @dirs) _files -/ ;;
        @commands) _command_names ;;
        *) compadd -a words_found ;;
    esac
}
if [ "$funcstack[1]" = _tarnctl ]; then
    _tarnctl "$@"
elif (( $+functions[compdef] )); then
    compdef _tarnctl tarnctl
fi
)";
    return s;
}

std::string fish_quote(const std::string &text) {
    std::string q = "'";
    for (char c : text) {
        // Inside single quotes fish treats only the quote and the backslash as special, so it's
        // becomes 'it\'s'.
        if (c == '\'' || c == '\\') q += '\\';
        q += c;
    }
    return q + "'";
}

std::string fish_script(const CLI::App &app) {
    std::vector<OptInfo> global = options_of(&app);
    std::vector<CmdInfo> cmds = commands_of(app);
    std::string s = "# fish completion for tarnctl (tarnctl completion fish)\n";
    // Turns file names off for the whole command; the -F flags below bring them back where a path
    // is wanted.
    s += "complete -c tarnctl -f\n";
    std::vector<std::string> all = command_words(cmds);
    // Writes one complete line for an option. An empty condition leaves out -n, so the global
    // options are offered before and after a command.
    auto option_line = [](const std::string &cond, const OptInfo &o) {
        std::string line = "complete -c tarnctl";
        if (!cond.empty()) line += " -n " + fish_quote(cond);
        // fish wants names without dashes: --daemon becomes -l daemon and -d becomes -s d.
        for (const std::string &n : o.names)
            line += n.compare(0, 2, "--") == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
        // With -r fish knows that the next word is the value of this option.
        if (o.value) line += " -r";
        if (o.kind == "file" || o.kind == "dir") line += " -F";
        if (o.kind == "command") line += " -a '(__fish_complete_command)'";
        if (o.kind == "daemon") line += " -a '(tarnctl complete-daemons 2>/dev/null)'";
        if (!o.choices.empty()) line += " -a " + fish_quote(join(o.choices));
        return line + " -d " + fish_quote(o.desc) + "\n";
    };
    for (const OptInfo &o : global) s += option_line("", o);
    for (const CmdInfo &c : cmds) {
        std::string names = join(std::vector<std::string>{c.name}) +
                            (c.aliases.empty() ? "" : " " + join(c.aliases));
        // A command is offered only while none of the command words or aliases has been typed. The
        // name and its aliases go into one -a list and share the description.
        s += fmt::format("complete -c tarnctl -n {} -a {} -d {}\n",
                         fish_quote("not __fish_seen_subcommand_from " + join(all)),
                         fish_quote(names), fish_quote(c.desc));
        // Holds as soon as the name or an alias is on the line, so options and arguments work the
        // same after both.
        std::string cond = "__fish_seen_subcommand_from " + names;
        for (const OptInfo &o : c.opts) s += option_line(cond, o);
        if (c.positional == "gid")
            s += fmt::format("complete -c tarnctl -n {} -a {}\n", fish_quote(cond),
                             fish_quote("(tarnctl --timeout 200ms complete-gids 2>/dev/null)"));
        if (c.positional == "file")
            s += fmt::format("complete -c tarnctl -n {} -F\n", fish_quote(cond));
        if (c.positional == "choices")
            s += fmt::format("complete -c tarnctl -n {} -a {}\n", fish_quote(cond),
                             fish_quote(join(c.choices)));
    }
    return s;
}

}  // namespace

void add_completion_commands(CLI::App &app, Registry &reg) {
    auto shell = std::make_shared<std::string>();
    CLI::App *sub =
        app.add_subcommand("completion",
                           "print the shell completion script for bash, zsh or fish; for instance "
                           "source <(tarnctl completion bash)");
    sub->add_option("SHELL", *shell, "the shell")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish"}));
    bool *needs = reg.needs_daemon;
    const CLI::App *root = &app;
    // The callback runs during the parse and only stores the work in run. needs_daemon is cleared
    // here, so the script can be printed with no daemon present. The pointers are copied into the
    // closures because this function has returned by then.
    sub->callback([shell, needs, root, run = reg.run] {
        *needs = false;
        *run = [shell, root] {
            // Assigned, not appended: the script is the whole output. The check on SHELL lets
            // through only these three names, so exactly one line applies.
            if (*shell == "bash") out() = bash_script(*root);
            if (*shell == "zsh") out() = zsh_script(*root);
            if (*shell == "fish") out() = fish_script(*root);
        };
    });

    // For the scripts only: not in --help or the man page.
    sub = app.add_subcommand("complete-gids", "the GIDs of every download, one a line");
    // The empty group is what hides a command, both from the help and from commands_of.
    sub->group("");
    on_run(sub, reg, [] {
        // Asks for the waiting and stopped lists up to kListMax as well, since GIDs from all lists
        // are offered.
        Snapshot s = refresh_snapshot(kListMax, kListMax);
        for (const TaskRow &r : s.rows) out() += safe(r.gid) + "\n";
    });
    sub = app.add_subcommand("complete-daemons", "the config file's daemon names, one a line");
    sub->group("");
    // Set up like the completion command, without on_run, because the names come from the config
    // file and no daemon is needed.
    sub->callback([needs, run = reg.run] {
        *needs = false;
        *run = [] {
            ConfigInfo info = config_scan();
            for (const std::string &n : info.names) out() += n + "\n";
        };
    });
}

}  // namespace tarnctl
