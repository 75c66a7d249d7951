// The argument cursor for one command: options are taken out by name,
// whatever their place, and what remains are the positional arguments.
#include <string.h>

#include "tarnctl.h"

namespace {

// The size test lets a bare "--" through as a positional argument; "--x" is the shortest string
// that counts as an option. A single dash, as in "-", is positional too.
bool looks_like_option(const std::string &s) {
    return s.size() > 2 && s.compare(0, 2, "--") == 0;
}

}  // namespace

Args::Args(int argc, char **argv) {
    for (int i = 0; i < argc; ++i) items_.emplace_back(argv[i]);
}

// Takes out one occurrence per call, so a flag given twice leaves its second copy for finish to
// reject as unknown.
bool Args::flag(const char *name) {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] == name) {
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// Accepts both "--name=v" and "--name v". False means either that the option is absent or that its
// value is missing; only the second sets error_, which finish then reports.
bool Args::value(const char *name, std::string *out) {
    size_t n = strlen(name);
    for (size_t i = 0; i < items_.size(); ++i) {
        const std::string &s = items_[i];
        auto at = items_.begin() + static_cast<std::ptrdiff_t>(i);
        // The '=' test keeps a longer name with the same start from matching. "--name=" gives an
        // empty value and still returns true.
        if (s.size() > n && s.compare(0, n, name) == 0 && s[n] == '=') {
            *out = s.substr(n + 1);
            items_.erase(at);
            return true;
        }
        if (s == name) {
            if (i + 1 >= items_.size()) {
                error_ = std::string(name) + " needs a value";
                items_.erase(at);
                return false;
            }
            *out = items_[i + 1];
            items_.erase(at, at + 2);
            return true;
        }
    }
    return false;
}

// Call it after every flag and value call, since any option still in the list is taken as unknown.
// An error kept by value comes first.
bool Args::finish(size_t min, size_t max) {
    if (!error_.empty()) return false;
    for (const std::string &s : items_) {
        if (looks_like_option(s)) {
            error_ = "unknown option " + s;
            return false;
        }
    }
    if (items_.size() < min) {
        error_ = "missing argument";
        return false;
    }
    if (items_.size() > max) {
        error_ = "unexpected argument " + items_[max];
        return false;
    }
    return true;
}

int check_args(const Command &cmd, Args &args, size_t min, size_t max, size_t filled) {
    if (!args.finish(min, max)) return fail_usage(&cmd, "%s", args.error().c_str());
    // The first filled arguments must not be empty strings; the message counts them from 1.
    for (size_t i = 0; i < filled && i < args.size(); ++i)
        if (args.at(i).empty()) return fail_usage(&cmd, "argument %zu is empty", i + 1);
    return kExitOk;
}
