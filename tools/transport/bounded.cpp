// SPDX-License-Identifier: MIT
// The transport of a run that must end in time whatever the server does
// (the completion's): every exchange's limits cut to what is left before the
// deadline, and no exchange past it or past the count. No state beyond the
// object; the counter is atomic, as the transport may be used from threads.
#include <string.h>

#include <algorithm>

#include "tool_transport.h"

namespace lcjelly_cli {

bounded_http::bounded_http(const korvane_http *inner,
                           std::chrono::steady_clock::time_point deadline, unsigned long most)
    : inner_(inner), deadline_(deadline), most_(most)
{
    iface_.struct_size = sizeof iface_;
    iface_.abi = KORVANE_HTTP_ABI;
    iface_.ctx = this;
    iface_.request = request;
    iface_.free_buf = free_buf;
}

int bounded_http::request(void *ctx, const korvane_http_request *rq, long *http_code,
                          char **out_err)
{
    auto *self = static_cast<bounded_http *>(ctx);
    using namespace std::chrono;
    const long left = static_cast<long>(
        duration_cast<milliseconds>(self->deadline_ - steady_clock::now()).count());
    if (left <= 0 || self->n_++ >= self->most_)
        return 1;
    // The caller's record as this build knows it, fields it lacks left 0.
    korvane_http_request r{};
    memcpy(&r, rq, std::min<size_t>(rq->struct_size, sizeof r));
    r.struct_size = sizeof r;
    for (long *limit : {&r.timeout_ms, &r.connect_timeout_ms, &r.stall_ms})
        if (*limit <= 0 || *limit > left)
            *limit = left;
    return self->inner_->request(self->inner_->ctx, &r, http_code, out_err);
}

void bounded_http::free_buf(void *ctx, void *p)
{
    auto *self = static_cast<bounded_http *>(ctx);
    self->inner_->free_buf(self->inner_->ctx, p);
}

} // namespace lcjelly_cli
