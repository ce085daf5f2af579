// SPDX-License-Identifier: MIT
/*
 * korvane_io_per_source.cpp - HTTP-backed tables that live in the caller's
 * records, one per source, beside the adaptor's single process-wide table.
 * Holds no state of its own and takes no lock.
 */
#include "io_adaptor.h"
#include "korvane-http-exports.h"

extern "C" int korvane_io_over_http_init(korvane_io *io, korvane_io_http_ctx *ctx,
                                         const korvane_http *http, void *user)
{
    if (!io || !ctx || !http)
        return -1;
    ctx->magic = KORVANE_IO_HTTP_MAGIC;
    ctx->struct_size = sizeof(korvane_io_http_ctx);
    ctx->http = http;
    ctx->user = user;
    io->ctx = ctx;
    io->http_get = korvane_adaptor::io_get;
    io->http_post = korvane_adaptor::io_post;
    io->free_buf = korvane_adaptor::io_free_buf;
    return 0;
}
