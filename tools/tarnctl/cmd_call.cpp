// call METHOD [JSON-PARAMS]: any daemon method the other commands do not
// cover. The parameters are a JSON array (the secret is added by the
// library, never typed); the answer is printed as JSON. A method that
// changes the daemon is sent only with --allow-writes: a script passing a
// method name through must not stop or empty the daemon by accident.
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"

namespace tarnctl {

namespace {

struct CallArgs {
    std::string method, params;
    bool allow_writes = false;
};

void cmd_call(const CallArgs &a) {
    if (a.method.empty()) fail(kExitUsage, "METHOD is empty");
    if (!a.params.empty()) {
        JsonDoc doc(yyjson_read(a.params.data(), a.params.size(), 0));
        if (!yyjson_is_arr(doc.root()))
            fail(kExitUsage, "JSON-PARAMS must be a JSON array, e.g. '[\"2089b05ecca3d829\"]'");
    }
    if (a.allow_writes) {
        tarn_arm_writes(1);
        tarn_arm_shutdown(1);
    }
    int32_t st = tarn_call(a.method.c_str(), a.params.empty() ? nullptr : a.params.c_str());
    if (st == TARN_EREFUSED)
        fail(kExitUsage,
             fmt::format("{} changes the daemon: add --allow-writes to send it", safe(a.method)));
    if (st == TARN_EINVAL && tarn_last_error()[0] != '\0')
        fail(kExitUsage, safe(tarn_last_error()));
    check(st);
    emit_result_json();
}

}  // namespace

void add_call_command(CLI::App &app, Registry &reg) {
    auto a = std::make_shared<CallArgs>();
    CLI::App *sub = app.add_subcommand(
        "call",
        "send any daemon method, e.g. aria2.getUris '[\"GID\"]'; prints the answer as JSON");
    sub->add_option("METHOD", a->method, "the method, e.g. aria2.tellStatus or system.listMethods")
        ->required();
    sub->add_option("JSON-PARAMS", a->params, "its parameters as a JSON array, without the secret");
    sub->add_flag("-w,--allow-writes", a->allow_writes,
                  "send a method that changes the daemon (aria2.shutdown included)");
    json_flag(sub, reg);
    on_run(sub, reg, [a] { cmd_call(*a); });
}

}  // namespace tarnctl
