// Failures worded for people: one line each, naming what failed and what
// to do about it. The library's own texts are shown at most once, made
// safe for the terminal (the daemon's messages are its own words), and
// the library masks the secret in every text it keeps.
#include <stdio.h>
#include <string.h>

#include <fmt/format.h>

#include "tarn.h"
#include "tarn_curl.h"
#include "tarnctl.h"

namespace tarnctl {

// Turns a library status into a one-line message with an exit code, thrown as a Failure. check and
// check_client let TARN_OK pass; any other status goes, with the session's settings and a
// Diagnostics snapshot, through failure_for, which picks the wording. The two differ in where the
// snapshot comes from: the library's global last-error state or the session's client. Warnings and
// report lines go straight to stderr, while text meant for output collects in the one string that
// out() hands to its callers. A separate process-wide exit status keeps the first failure
// recorded.
std::string &out() {
    static std::string *buffer = new std::string;  // lives until exit; nothing to destroy
    return *buffer;
}

// Throws rather than calling exit(), so destructors of the callers' locals can run on the way out;
// parse in config.cpp counts on that to wipe the file's text. Control does not come back, so
// callers need no return after it.
void fail(int code, const std::string &message) {
    throw Failure(code, message);
}

// Unlike fail, this returns and the caller goes on. It prints the message as given, so text from
// outside has to go through safe() first.
void warn(const std::string &message) {
    fmt::print(stderr, "tarnctl: warning: {}\n", message);
}

namespace {
int g_exit_status = kExitOk;
}  // namespace

void report_line(const std::string &message) {
    fmt::print(stderr, "tarnctl: {}\n", message);
}

// The first code other than kExitOk sticks: after kExitFailed, a later kExitUsage changes nothing,
// and passing kExitOk never clears a failure.
void set_exit_status(int code) {
    if (g_exit_status == kExitOk) g_exit_status = code;
}

int exit_status() {
    return g_exit_status;
}

namespace {

bool contains(const char *text, const char *part) {
    return strstr(text, part) != nullptr;
}

// Tells transport errors apart by phrases in the library's own error text, since they all arrive
// as the one status TARN_ETRANSPORT. The phrases must match the library's wording; if one changes
// there, that case drops to the general line at the end, which still shows the detail.
std::string transport_failure(const Settings &s, const Diagnostics &d) {
    std::string detail = safe(d.last_error);
    const char *raw = d.last_error.c_str();
    // The search runs on the raw text, and only the copy passed through safe() is ever printed.
    // The first phrase found wins.
    if (contains(raw, "cannot connect"))
        return fmt::format("no daemon answers at {}: is aria2c running with --enable-rpc?",
                           safe(s.url));
    if (contains(raw, "cannot resolve"))
        return fmt::format("cannot find the host of {}: check {}", safe(s.url), url_origin(s));
    // A timeout_ms of 0 or less means none was set, so the message names the library's default
    // instead.
    if (contains(raw, "time limit"))
        return fmt::format("the daemon at {} did not answer within {} ms; raise --timeout",
                           safe(s.url),
                           s.timeout_ms > 0 ? s.timeout_ms : TARN_CURL_DEFAULT_TIMEOUT_MS);
    if (contains(raw, "TLS verification"))
        return fmt::format(
            "the daemon's TLS certificate is not trusted: name its CA with --ca-file ({})", detail);
    if (contains(raw, "larger than"))
        return fmt::format("the daemon at {} sent an answer too large to take ({})", safe(s.url),
                           detail);
    return fmt::format("the request to {} failed: {}", safe(s.url), detail);
}

}  // namespace

Diagnostics library_diagnostics() {
    Diagnostics d;
    d.last_error = tarn_last_error();
    d.http_status = tarn_last_http_code();
    d.rpc_code = tarn_last_rpc_error_code();
    d.rpc_message = tarn_last_rpc_error_message();
    return d;
}

Diagnostics client_diagnostics(const tarn_client *c) {
    Diagnostics d;
    d.last_error = tarn_client_last_error(c);
    d.http_status = tarn_client_http_status(c);
    d.rpc_code = tarn_client_rpc_code(c);
    d.rpc_message = tarn_client_rpc_message(c);
    return d;
}

// Returns the Failure instead of throwing it, leaving the throw to the caller. It takes the
// diagnostics as values, so the same wording serves both the global state and a client's.
Failure failure_for(int32_t status, const Settings &s, const Diagnostics &d) {
    switch (status) {
        case TARN_ETRANSPORT:
            return Failure(kExitFailed, transport_failure(s, d));
        case TARN_EAUTH:
            // The narrower case has to come before the plain test for an empty secret_source,
            // which would otherwise catch it. With url_is_daemon "nas" the message ends by
            // suggesting -d nas; when it is empty that ending is left out.
            if (s.secret_source.empty() && s.url_by_address)
                return Failure(
                    kExitFailed,
                    fmt::format("no secret goes with {} {}, and the daemon wants one: give "
                                "--token-file FILE with it (a secret of the config file goes "
                                "only to its own daemon's url){}",
                                s.url_source, safe(s.url),
                                s.url_is_daemon.empty()
                                    ? ""
                                    : fmt::format("; this is the url of [{}]: use -d {}",
                                                  s.url_is_daemon, s.url_is_daemon)));
            if (s.secret_source.empty())
                return Failure(kExitFailed,
                               "no secret was given; the daemon wants one (--token-file FILE, or "
                               "TARNCTL_TOKEN_FILE)");
            return Failure(kExitFailed, fmt::format("the daemon rejected the secret; check {}",
                                                    s.secret_source));
        case TARN_EHTTP:
            return Failure(kExitFailed,
                           fmt::format("{} answered HTTP {}, not JSON-RPC: is the URL the daemon's "
                                       "/jsonrpc endpoint?",
                                       safe(s.url), d.http_status));
        case TARN_EPROTO:
            return Failure(kExitFailed,
                           fmt::format("{} did not answer as an aria2 daemon does ({})",
                                       safe(s.url), safe(d.last_error)));
        case TARN_ENOTFOUND:
            return Failure(kExitFailed,
                           fmt::format("{} (no such download, or it has stopped and the daemon "
                                       "keeps no more of it)",
                                       safe(d.rpc_message)));
        // The daemon's own message comes first; the library's text stands in only when that one is
        // empty.
        case TARN_ERPC: {
            std::string msg = safe(d.rpc_message);
            if (msg.empty()) msg = safe(d.last_error);
            return Failure(kExitFailed, fmt::format("the daemon refused: {}", msg));
        }
        case TARN_ENOMEM:
            return Failure(kExitFailed, "out of memory");
        // The one status here that gives kExitUsage, as it concerns the arguments and not the
        // daemon.
        case TARN_EINVAL:
            return Failure(kExitUsage, "an argument is empty or not accepted by the library");
        default:
            break;
    }
    // Reached by statuses without a case of their own. The library's name for the status is always
    // shown, and the detail follows only if there is some, so the line never ends in a bare colon.
    std::string detail = safe(d.last_error);
    return Failure(kExitFailed, detail.empty()
                                    ? std::string(tarn_strerror(status))
                                    : fmt::format("{}: {}", tarn_strerror(status), detail));
}

// Reads the global last-error state, so the status must come from the latest library call that
// reports there.
void fail_status(int32_t status) {
    throw failure_for(status, session_settings(), library_diagnostics());
}

void check(int32_t status) {
    if (status != TARN_OK) fail_status(status);
}

// The diagnostics come from session_client(), so pass only a status returned by a call on that
// client; another client's status would be paired with the wrong text.
void check_client(int32_t status) {
    if (status != TARN_OK)
        throw failure_for(status, session_settings(), client_diagnostics(session_client()));
}

}  // namespace tarnctl
