// call METHOD [JSON-PARAMS]: any daemon method the other commands do not
// cover. The parameters are a JSON array (the secret is added by the
// library, never typed); the answer is printed as JSON.
#include <string.h>

#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"

namespace tarnctl {

namespace {

struct CallArgs {
    std::string method, params;
};

void cmd_call(const CallArgs &a) {
    if (a.method.empty()) fail(kExitUsage, "METHOD is empty");
    if (!a.params.empty()) {
        yyjson_doc *doc = yyjson_read(a.params.data(), a.params.size(), 0);
        JsonDoc owned(doc);
        if (doc == nullptr || !yyjson_is_arr(owned.root()))
            fail(kExitUsage, "JSON-PARAMS must be a JSON array, e.g. '[\"2089b05ecca3d829\"]'");
    }
    fail(kExitFailed,
         fmt::format("call needs libtarn 1.1 (tarn_call); this one is {}", tarn_version()));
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
    json_flag(sub, reg);
    on_run(sub, reg, [a] { cmd_call(*a); });
}

}  // namespace tarnctl
