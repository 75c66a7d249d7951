// The one reader of figures in the daemon's raw answers for the code built
// on the library's public interface: tarnctl (peers, servers, files, the
// counts of a URI change, the figures it checks before a listing's cache
// turns a malformed one into 0) and the Java binding's native values. The
// library exports no reader of a figure in a JSON text, so this is their
// one copy of the library's rule of a global figure; a unit test holds the
// two to one table. Depends on yyjson alone, and throws nothing.
#ifndef TARN_TOOLS_FIGURE_H
#define TARN_TOOLS_FIGURE_H

#include <stdint.h>

#include "yyjson.h"

namespace tarn_tools {

// Whether value is a well-formed figure: a JSON integer that is not
// negative, or a string of decimal digits up to 2^64 - 1 after any leading
// blanks and one '+', read over its whole length (a NUL inside is no
// digit). *out gets it, and is written only when true.
bool read_figure(yyjson_val *value, uint64_t *out);

}  // namespace tarn_tools

#endif  // TARN_TOOLS_FIGURE_H
