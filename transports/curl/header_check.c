/* Compiled as strict C11 (and as C++ by header_check.cpp): the public
 * header must stand alone in either language. Built, never run. */
#include "tarn_curl.h"

static const tarn_curl_options k_defaults = TARN_CURL_OPTIONS_INIT;

const tarn_io *tarn_curl_header_check(void);
const tarn_io *tarn_curl_header_check(void) {
    tarn_curl *http = tarn_curl_new(&k_defaults, NULL);
    if (tarn_curl_trim(http) != TARN_OK) return NULL;
    return tarn_curl_io(http);
}
