/* The public header must compile as strict C11 on its own. */
#include "tarn.h"

/* Pins the C signatures of the public client calls by assigning each function to a pointer whose
   full type is spelled out here. When a return or parameter type in the header changes, the
   assignment mixes incompatible pointer types and the compiler diagnoses it. No library function
   is called, and the void casts keep the otherwise unused locals from raising warnings. */
int tarn_header_c_probe(void);
int tarn_header_c_probe(void) {
    /* In C, a plain 0 initialises both data and function pointers. Four values need at least four
       members, since an excess initialiser is an error. */
    tarn_io io = {0, 0, 0, 0};
    const mivel_handler *h = 0;
    /* The 1.3 calls keep these signatures. */
    int32_t (*feed_news)(tarn_client *, const char *, size_t, int32_t *) = tarn_client_feed_news;
    /* Functions of one signature share an array, so a single declarator checks all three. */
    const char *(*names[3])(int32_t) = {tarn_event_name, tarn_snapshot_flag_name, tarn_stat_key};
    int32_t (*gid_calls[2])(tarn_client *, const char *, int32_t) = {tarn_client_pause,
                                                                     tarn_client_remove};
    int32_t (*one_gid[2])(tarn_client *, const char *) = {tarn_client_unpause,
                                                          tarn_client_remove_download_result};
    int32_t (*forced[2])(tarn_client *, int32_t) = {tarn_client_pause_all,
                                                    tarn_client_shutdown_server};
    int32_t (*plain[3])(tarn_client *) = {
        tarn_client_unpause_all, tarn_client_purge_download_result, tarn_client_save_session};
    /* The inner const counts too: const char ** would be a different, incompatible type. */
    int32_t (*option)(tarn_client *, const char *, const char *const *, const char *const *,
                      int32_t) = tarn_client_change_option;
    int32_t (*global_option)(tarn_client *, const char *const *, const char *const *, int32_t) =
        tarn_client_change_global_option;
    int32_t (*position)(tarn_client *, const char *, int32_t, int32_t, int64_t *) =
        tarn_client_change_position;
    int32_t (*uri)(tarn_client *, const char *, int32_t, const char *const *, int32_t,
                   const char *const *, int32_t, int32_t, int32_t *, int32_t *) =
        tarn_client_change_uri;
    int32_t (*call_copy)(tarn_client *, const char *, const char *, char **, size_t *) =
        tarn_client_call_copy;
    void (*text_free)(char *) = tarn_text_free;
    int32_t (*baseline_save)(tarn_client *, void *, size_t, size_t *) = tarn_client_baseline_save;
    int32_t (*baseline_restore)(tarn_client *, const void *, size_t) = tarn_client_baseline_restore;
    (void)baseline_save;
    (void)baseline_restore;
    (void)gid_calls;
    (void)one_gid;
    (void)forced;
    (void)plain;
    (void)option;
    (void)global_option;
    (void)position;
    (void)uri;
    (void)call_copy;
    (void)text_free;
    (void)io;
    (void)h;
    (void)feed_news;
    (void)names;
    /* Using both constants requires the one header to supply them. */
    return TARN_OK + MIVEL_OK;
}
