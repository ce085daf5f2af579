// SPDX-License-Identifier: MIT
/*
 * io_adaptor.h - the whole-answer callbacks of the io-over-http adaptor,
 * shared by the process-wide table (korvane_io_over_http.cpp) and the tables
 * hosts keep per source (korvane_io_per_source.cpp). Each finds its
 * korvane_http through the korvane_io_http_ctx it is called with, so one set
 * serves any number of tables. Private to the support layer.
 */
#ifndef KORVANE_IO_ADAPTOR_H
#define KORVANE_IO_ADAPTOR_H

namespace korvane_adaptor {

int io_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err);
int io_post(void *ctx, const char *url, const char *body, const char *content_type,
            char **out_body, long *http_code, char **out_err);
void io_free_buf(void *ctx, void *p);

} // namespace korvane_adaptor

#endif /* KORVANE_IO_ADAPTOR_H */
