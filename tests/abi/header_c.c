/* The public header must compile as strict C11 on its own. */
#include "tarn.h"

int tarn_header_c_probe(void);
int tarn_header_c_probe(void) {
    tarn_io io = {0, 0, 0, 0};
    const mivel_handler *h = 0;
    (void)io;
    (void)h;
    return TARN_OK + MIVEL_OK;
}
