// Reading the daemon's answers and writing them out as JSON. The library
// keeps the result of the last exchange as JSON text; the tool parses it
// again, strictly, so that what it prints for --json is always one valid
// document, whatever the daemon sent.
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tarn.h"
#include "tarnctl.h"

namespace tarnctl {

// Carries JSON between the daemon and the tool with yyjson. An answer's text is parsed into a
// JsonDoc, which owns the tree; the result and member helpers then check types and hand out
// pointers into that tree, so the JsonDoc must outlive them. In the other direction, mutable
// documents are serialised into request parameters. Output is appended to a string, laid out
// according to whether stdout is a terminal. Bad answers and failed allocations end in fail(),
// which throws.
JsonDoc &JsonDoc::operator=(JsonDoc &&other) noexcept {
    if (this != &other) {
        yyjson_doc_free(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}

JsonDoc::~JsonDoc() {
    yyjson_doc_free(doc_);
}

namespace {

JsonDoc parsed_answer(const char *text, size_t len) {
    yyjson_read_err err;
    // The cast is sound because flags of 0 leave out in-situ parsing: yyjson works on its own copy
    // and does not write to the library's text.
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text), len, 0, nullptr, &err);
    if (doc == nullptr) {
        if (err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) fail(kExitFailed, "out of memory");
        fail(kExitFailed, "the daemon's answer is too large or not JSON");
    }
    return JsonDoc(doc);
}

}  // namespace

JsonDoc result_doc() {
    const char *text = tarn_result_json();
    return parsed_answer(text, strlen(text));
}

JsonDoc client_result_doc(const tarn_client *c) {
    size_t len = 0;
    const char *text = tarn_client_result(c, &len);
    return parsed_answer(text, len);
}

// The value returned belongs to doc and dies with it. A null root fails the test too.
yyjson_val *result_object(const JsonDoc &doc) {
    if (!yyjson_is_obj(doc.root()))
        fail(kExitFailed, "the daemon's answer is not the JSON object expected");
    return doc.root();
}

yyjson_val *result_array(const JsonDoc &doc) {
    if (!yyjson_is_arr(doc.root()))
        fail(kExitFailed, "the daemon's answer is not the JSON array expected");
    return doc.root();
}

// A missing key and a value that is not a string both give "", so callers cannot tell them from an
// empty string.
const char *member_text(yyjson_val *obj, const char *key) {
    const char *s = yyjson_get_str(yyjson_obj_get(obj, key));
    return s != nullptr ? s : "";
}

// The fallback covers only an absent key. A key that is present goes to read_figure even when
// optional, and JSON null counts as present.
uint64_t member_figure(yyjson_val *obj, const char *key, bool required, uint64_t fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (v == nullptr && !required) return fallback;
    uint64_t n = 0;
    if (!read_figure(v, &n))
        fail(kExitFailed, v == nullptr ? fmt::format("the daemon's answer lacks \"{}\"", key)
                                       : fmt::format("the daemon sent a malformed \"{}\"", key));
    return n;
}

uint64_t member_figure_at(yyjson_val *arr, size_t i) {
    uint64_t n = 0;
    if (!read_figure(yyjson_arr_get(arr, i), &n))
        fail(kExitFailed, "the daemon sent a malformed figure");
    return n;
}

// Takes ownership of doc and frees it on every path, before fail() can throw. Callers pass ok as
// false when building the document failed, which is reported as lack of memory; doc may then be
// null.
std::string written(yyjson_mut_doc *doc, bool ok) {
    size_t len = 0;
    char *text = ok && doc != nullptr ? yyjson_mut_write(doc, 0, &len) : nullptr;
    yyjson_mut_doc_free(doc);
    if (text == nullptr) fail(kExitFailed, "out of memory");
    std::string json(text, len);
    free(text);
    return json;
}

// Builds the parameter array as text. With gid "00000000000000ab" and rest "0,10", the writer
// gives ["00000000000000ab"], the bracket is dropped, and the result is ["00000000000000ab",0,10].
// The gid is escaped by the writer, but rest is spliced in as it stands, so it must already be
// valid JSON elements separated by commas.
std::string gid_params(const std::string &gid, const std::string &rest) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *arr = doc != nullptr ? yyjson_mut_arr(doc) : nullptr;
    if (arr != nullptr) yyjson_mut_doc_set_root(doc, arr);
    std::string text = written(
        doc, arr != nullptr && yyjson_mut_arr_add_strncpy(doc, arr, gid.data(), gid.size()));
    if (rest.empty()) return text;
    text.pop_back();  // the closing ']'
    return text + "," + rest + "]";
}

// Accepts exactly 16 lowercase hex digits; a shortened gid or one with "A" to "F" is refused.
bool typed_gid(const std::string &gid) {
    if (gid.size() != 16) return false;
    for (char ch : gid)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    return true;
}

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

// 0 stands for an unknown width, and a terminal may report 0 columns itself.
size_t terminal_width() {
    struct winsize ws;
    if (!stdout_is_terminal() || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

size_t table_width() {
    const char *env = getenv("COLUMNS");
    // strtoul would accept leading blanks and a sign, so the first character must be 1 to 9. Five
    // characters cap the value at 99999. "120" gives 120, while "0", "-5" and "80x" fall through
    // to the terminal's width.
    if (env != nullptr && *env >= '1' && *env <= '9' && strlen(env) <= 5) {
        char *end = nullptr;
        unsigned long n = strtoul(env, &end, 10);
        if (*end == '\0') return n;
    }
    size_t t = terminal_width();
    return t != 0 ? t : 80;
}

namespace {

// Takes ownership of text, which yyjson allocated with malloc as no allocator was given, and ends
// each document with a newline.
void append_written(char *text, size_t len, std::string *to) {
    if (text == nullptr) fail(kExitFailed, "out of memory");
    // DEL is legal raw inside a JSON string, but not on a terminal.
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\x7f')
            *to += "\\u007f";
        else
            *to += text[i];
    }
    *to += '\n';
    free(text);
}

yyjson_write_flag write_flags() {
    return stdout_is_terminal() ? (YYJSON_WRITE_PRETTY_TWO_SPACES | YYJSON_WRITE_ESCAPE_UNICODE)
                                : YYJSON_WRITE_NOFLAG;
}

}  // namespace

void json_emit(yyjson_val *val, std::string *to) {
    size_t len = 0;
    char *text = yyjson_val_write_opts(val, write_flags(), nullptr, &len, nullptr);
    append_written(text, len, to);
}

void json_emit(yyjson_mut_val *val, std::string *to) {
    size_t len = 0;
    char *text = yyjson_mut_val_write_opts(val, write_flags(), nullptr, &len, nullptr);
    append_written(text, len, to);
}

// The answer is parsed in full before anything is appended, so a malformed one leaves out()
// unchanged.
void emit_result_json() {
    JsonDoc doc = result_doc();
    json_emit(doc.root(), &out());
}

void emit_client_result_json(const tarn_client *c) {
    JsonDoc doc = client_result_doc(c);
    json_emit(doc.root(), &out());
}

}  // namespace tarnctl
