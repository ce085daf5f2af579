/*
 * korvane_http_util.cpp - the support layer's helpers around the transport
 * contracts: the HTTP-backed test. Stateless.
 */
#include "korvane-http-exports.h"
#include "korvane-http.h"

extern "C" {

const korvane_http *korvane_http_from_ctx(const void *ctx)
{
    if (!ctx)
        return nullptr;
    const korvane_io_http_ctx *c = static_cast<const korvane_io_http_ctx *>(ctx);
    if (c->magic != KORVANE_IO_HTTP_MAGIC || c->struct_size < sizeof(korvane_io_http_ctx))
        return nullptr;
    const korvane_http *h = c->http;
    if (!h || h->struct_size < sizeof(korvane_http) || h->abi != KORVANE_HTTP_ABI || !h->request)
        return nullptr;
    return h;
}

const korvane_http *korvane_http_of(const korvane_io *io)
{
    return io ? korvane_http_from_ctx(io->ctx) : nullptr;
}

} // extern "C"
