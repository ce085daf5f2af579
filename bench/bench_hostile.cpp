// SPDX-License-Identifier: MIT
// What a hostile server can choose, beside the ordinary case, in the same
// iterations: one /Items page of ordinary ids against the same page with ids
// chosen to collide under an unkeyed hash (the low 17 bits of FNV-1a-64
// equal: every id in one slot of the 131072-slot set a page of 40000 ids
// needs), read through lcjelly_parse_items; and the masking of a call's
// secrets in an error message made of near-secrets, of a long near-match of
// the token, or of a secret that forms itself again out of each mask, against
// an ordinary error message.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "fixture.h"
#include "lcjelly.h"
#include "lcjelly_doors.h"

namespace {

using clk = std::chrono::steady_clock;

double secs(clk::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr uint64_t kLow17 = (uint64_t{1} << 17) - 1;
constexpr char kHex[] = "0123456789abcdef";

uint64_t fnv1a(const std::string &s)
{
    uint64_t h = kFnvBasis;
    for (unsigned char c : s) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// 27 hex digits, distinct for distinct i (the first 16 are a bijection of i).
std::string prefix(uint64_t i)
{
    char s[32];
    snprintf(s, sizeof s, "%016llx%011llx", static_cast<unsigned long long>(mix(i)),
             static_cast<unsigned long long>(mix(~i) >> 20));
    return s;
}

std::vector<std::string> ordinary_ids(size_t n)
{
    std::vector<std::string> ids;
    for (uint64_t i = 0; ids.size() < n; i++) {
        std::string id = prefix(i);
        for (uint64_t t = mix(i ^ 0x51de), k = 0; k < 5; k++, t >>= 4)
            id += kHex[t & 15];
        ids.push_back(id);
    }
    return ids;
}

// The low 17 bits of FNV-1a's state depend only on the low 17 bits before
// each step, so running the last five steps backwards from the target, once
// for each of the 16^5 tails of five hex digits, finds for nearly every
// state a tail that leads it there: each id is a prefix and that tail.
std::vector<std::string> colliding_ids(size_t n)
{
    const uint64_t target = 0x0badc & kLow17;
    uint64_t inv = kFnvPrime; // Newton's iteration for the inverse mod 2^64
    for (int i = 0; i < 6; i++)
        inv *= 2 - kFnvPrime * inv;
    std::vector<int32_t> tail_for(kLow17 + 1, -1);
    for (uint32_t t = 0; t < (1u << 20); t++) {
        uint64_t s = target;
        for (int k = 0; k < 5; k++) // the last digit first
            s = ((s * inv) ^ static_cast<unsigned char>(kHex[(t >> (4 * k)) & 15])) & kLow17;
        tail_for[s] = static_cast<int32_t>(t);
    }
    std::vector<std::string> ids;
    for (uint64_t i = 0; ids.size() < n; i++) {
        std::string id = prefix(i);
        int32_t t = tail_for[fnv1a(id) & kLow17];
        if (t < 0)
            continue;
        for (int k = 4; k >= 0; k--)
            id += kHex[(t >> (4 * k)) & 15];
        if ((fnv1a(id) & kLow17) != target)
            throw std::logic_error("tail does not lead to the target");
        ids.push_back(id);
    }
    return ids;
}

struct Pages {
    std::string ordinary, colliding;
};

const Pages &pages(size_t n)
{
    static std::vector<std::pair<size_t, Pages>> made;
    for (const auto &m : made)
        if (m.first == n)
            return m.second;
    std::vector<std::string> c = colliding_ids(n);
    if (std::unordered_set<std::string>(c.begin(), c.end()).size() != n)
        throw std::logic_error("colliding ids repeat");
    made.push_back({n, {bench::page_with_ids(ordinary_ids(n)), bench::page_with_ids(c)}});
    return made.back().second;
}

bool lists_all(const std::string &page, size_t n)
{
    return lcjelly_parse_items(page.c_str(), nullptr, 0) == 0 &&
           bench::entries(lcjelly_result_json()) == static_cast<long>(n);
}

void BM_IdSet(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    const Pages &p = pages(n);
    if (!lists_all(p.ordinary, n) || !lists_all(p.colliding, n)) {
        state.SkipWithError("a page did not list every id");
        return;
    }
    double ord_s = 0, col_s = 0;
    for (auto _ : state) {
        auto t0 = clk::now();
        int a = lcjelly_parse_items(p.ordinary.c_str(), nullptr, 0);
        auto t1 = clk::now();
        int b = lcjelly_parse_items(p.colliding.c_str(), nullptr, 0);
        auto t2 = clk::now();
        benchmark::DoNotOptimize(a + b);
        ord_s += secs(t1 - t0);
        col_s += secs(t2 - t1);
    }
    double its = static_cast<double>(state.iterations());
    state.counters["ordinary_ms"] = benchmark::Counter(ord_s * 1e3 / its);
    state.counters["colliding_ms"] = benchmark::Counter(col_s * 1e3 / its);
    state.counters["ratio"] = ord_s > 0 ? col_s / ord_s : 0;
}
BENCHMARK(BM_IdSet)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- masking ---------------------------------------------------------------

constexpr size_t kMsgLen = LCJELLY_MSG - 1;

struct Secrets {
    std::string password = "correct horse battery staple";
    std::string apikey = "4e1c2f3a9b8d7e6f5a4b3c2d1e0f9a8b";
    std::string device = "lcjelly-1a2b3c4d";
    std::string token = "9f8e7d6c5b4a39281706f5e4d3c2b1a0";
};

std::string fill(std::string s, const std::string &with)
{
    while (s.size() < kMsgLen)
        s += with;
    s.resize(kMsgLen);
    return s;
}

// An error message as the library writes one, at the full message size:
// the request, the status, and a server's excerpt that echoes the token.
std::string ordinary_message(const Secrets &k)
{
    return fill("/Users/AuthenticateByName answered HTTP 500 (http://jellyfin.local:8096/Users/"
                "AuthenticateByName): {\"type\":\"https://tools.ietf.org/html/rfc9110#section-15.6.1\","
                "\"title\":\"An error occurred while processing your request.\",\"status\":500,"
                "\"detail\":\"session " + k.token + " expired\",\"traceId\":\"00-",
                "4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01 ");
}

// Every secret echoed with its last byte changed, over and over: each
// search meets a long partial match at every copy.
std::string near_secret_message(const Secrets &k)
{
    std::string all;
    for (const std::string *s : {&k.password, &k.apikey, &k.device, &k.token}) {
        std::string near = *s;
        near.back() ^= 1;
        all += near;
    }
    return fill("", all);
}

void scrub_case(benchmark::State &state, const Secrets &k, const std::string &message)
{
    lcjelly_cfg c{};
    c.password = const_cast<char *>(k.password.c_str());
    c.apikey = const_cast<char *>(k.apikey.c_str());
    c.device = const_cast<char *>(k.device.c_str());
    char buf[LCJELLY_MSG];
    for (auto _ : state) {
        memcpy(buf, message.c_str(), message.size() + 1);
        lcjelly_scrub(buf, &c, k.token.c_str());
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_ScrubOrdinary(benchmark::State &state)
{
    Secrets k;
    scrub_case(state, k, ordinary_message(k));
}
BENCHMARK(BM_ScrubOrdinary);

void BM_ScrubNearSecrets(benchmark::State &state)
{
    Secrets k;
    scrub_case(state, k, near_secret_message(k));
}
BENCHMARK(BM_ScrubNearSecrets);

// A server chooses the token (any length the authorization line holds): a
// long run with one different byte at its end, in a message of that run, where a search that compares byte by byte
// at every position meets a near-match at each one.
void BM_ScrubLongNearToken(benchmark::State &state)
{
    Secrets k;
    k.token = std::string(255, 'a') + "b";
    scrub_case(state, k, std::string(kMsgLen, 'a'));
}
BENCHMARK(BM_ScrubLongNearToken);

// A secret that forms itself again out of every mask and the star after
// it: a password "****", which the server learns at sign-in and echoes as a
// message of stars, masked one byte at a time. (A token cannot hold a star.)
void BM_ScrubSelfForming(benchmark::State &state)
{
    Secrets k;
    k.password = "****";
    scrub_case(state, k, std::string(kMsgLen, '*'));
}
BENCHMARK(BM_ScrubSelfForming);

} // namespace
