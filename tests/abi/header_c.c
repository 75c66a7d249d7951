/* The public header must compile as strict C11 on its own. */
#include "tarn.h"

int tarn_header_c_probe(void);
int tarn_header_c_probe(void) {
    tarn_io io = {0, 0, 0, 0};
    const mivel_handler *h = 0;
    /* The 1.3 calls keep these signatures. */
    int32_t (*feed_news)(tarn_client *, const char *, size_t, int32_t *) = tarn_client_feed_news;
    const char *(*names[3])(int32_t) = {tarn_event_name, tarn_snapshot_flag_name, tarn_stat_key};
    (void)io;
    (void)h;
    (void)feed_news;
    (void)names;
    return TARN_OK + MIVEL_OK;
}
