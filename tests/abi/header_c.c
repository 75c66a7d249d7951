/* The public header must compile as strict C11 on its own. */
#include "tarn.h"

int tarn_header_c_probe(void);
int tarn_header_c_probe(void) {
    tarn_io io = {0, 0, 0, 0};
    const mivel_handler *h = 0;
    /* The 1.3 call keeps this signature. */
    int32_t (*feed_news)(tarn_client *, const char *, size_t, int32_t *) = tarn_client_feed_news;
    (void)io;
    (void)h;
    (void)feed_news;
    return TARN_OK + MIVEL_OK;
}
