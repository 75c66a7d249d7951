/* A host that loads libtarn and libtarn_curl with dlopen(RTLD_LOCAL), so
 * that neither is in the global scope: freeing the installed curl
 * transport must still uninstall it from libtarn (found by its SONAME among
 * the loaded objects), so that the next call gives TARN_ENOIO.
 *
 *     release_local LIBTARN LIBTARN_CURL */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tarn.h"
#include "tarn_curl.h"

static void *need(void *lib, const char *name) {
    void *sym = dlsym(lib, name);
    if (sym == NULL) fprintf(stderr, "release_local: no %s: %s\n", name, dlerror());
    return sym;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: release_local LIBTARN LIBTARN_CURL\n");
        return 2;
    }
    void *tarn = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void *curl = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (tarn == NULL || curl == NULL) {
        fprintf(stderr, "release_local: %s\n", dlerror());
        return 1;
    }
    if (dlsym(RTLD_DEFAULT, "tarn_io_release") != NULL) {
        fprintf(stderr, "release_local: libtarn is in the global scope; the case is not shown\n");
        return 1;
    }
    int32_t (*set_io)(const tarn_io *);
    int32_t (*set_endpoint)(const char *);
    int32_t (*get_version)(void);
    tarn_curl *(*curl_new)(const tarn_curl_options *, int32_t *);
    const tarn_io *(*curl_io)(tarn_curl *);
    void (*curl_free)(tarn_curl *);
    void *syms[6] = {need(tarn, "tarn_set_io"),      need(tarn, "tarn_set_endpoint"),
                     need(tarn, "tarn_get_version"), need(curl, "tarn_curl_new"),
                     need(curl, "tarn_curl_io"),     need(curl, "tarn_curl_free")};
    for (int i = 0; i < 6; ++i)
        if (syms[i] == NULL) return 1;
    memcpy(&set_io, &syms[0], sizeof set_io);
    memcpy(&set_endpoint, &syms[1], sizeof set_endpoint);
    memcpy(&get_version, &syms[2], sizeof get_version);
    memcpy(&curl_new, &syms[3], sizeof curl_new);
    memcpy(&curl_io, &syms[4], sizeof curl_io);
    memcpy(&curl_free, &syms[5], sizeof curl_free);

    /* No daemon listens there: a post that went out would not give ENOIO. */
    set_endpoint("http://127.0.0.1:9/jsonrpc");
    tarn_curl *http = curl_new(NULL, NULL);
    if (http == NULL) {
        fprintf(stderr, "release_local: no curl transport\n");
        return 1;
    }
    set_io(curl_io(http));
    curl_free(http);
    int32_t st = get_version();
    if (st != TARN_ENOIO) {
        fprintf(stderr, "release_local: the call after tarn_curl_free gave %d, not TARN_ENOIO\n",
                st);
        return 1;
    }
    printf("release_local: the freed transport was uninstalled; the next call gave TARN_ENOIO\n");
    return 0;
}
