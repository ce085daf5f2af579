// SPDX-License-Identifier: MIT
// The torture driver: runs an operation with allocation N failing for N = 1,
// 2, ... until a run reaches no failing allocation, and holds every run to
// the contract: a result code, never a success with another answer than the
// un-injected one, no leak, and a process in which the same operation then
// succeeds as before.
#ifndef LCJELLY_TORTURE_H
#define LCJELLY_TORTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "alloc_fail.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LCJELLY_TORTURE_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LCJELLY_TORTURE_LSAN 1
#endif
#ifdef LCJELLY_TORTURE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace torture {

// One run's fault plan: the allocation to fail (0: none) across every armed
// stretch of the run.
struct Probe {
    unsigned long fail_at = 0;
    unsigned long calls = 0;
    bool injected = false;

    template <class F> auto armed(F f)
    {
        alloc_fail::arm(fail_at, calls);
        auto r = f();
        calls = alloc_fail::disarm();
        injected = injected || alloc_fail::failed();
        return r;
    }
};

struct Outcome {
    int rc = 0;
    std::string answer;
};

struct Op {
    std::string name;
    std::function<void()> prepare;           // un-armed, before every run
    std::function<Outcome(Probe &)> run;     // arms the library calls itself
    // Whether a success under injection is acceptable; exact equality unless
    // the operation's contract allows less (e.g. a cut redaction).
    std::function<bool(const Outcome &got, const Outcome &want)> accept;
    bool json_answer = false;                // the answer is "" or one JSON document
};

inline std::map<std::string, unsigned long> &points()
{
    static std::map<std::string, unsigned long> p;
    return p;
}

bool one_document(const std::string &s);

inline void run(const Op &op, unsigned long limit = 200000)
{
    SCOPED_TRACE(op.name);
    if (op.prepare)
        op.prepare();
    Probe base;
    Outcome want = op.run(base);
    ASSERT_FALSE(base.injected);
    ASSERT_EQ(want.rc, 0) << want.answer;
    // Stop at this operation's first failing run, not at an earlier one's.
    auto failures = [] {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    const int failed_before = failures();
    unsigned long n = 1;
    for (; n < limit; n++) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        if (op.prepare)
            op.prepare();
        Probe p;
        p.fail_at = n;
        Outcome got = op.run(p);
        if (!p.injected) {
            EXPECT_EQ(got.rc, want.rc);
            EXPECT_EQ(got.answer, want.answer);
            break;
        }
        EXPECT_LE(got.rc, 0);
        EXPECT_GE(got.rc, -9);
        if (got.rc == 0) {
            if (op.accept) {
                EXPECT_TRUE(op.accept(got, want)) << got.answer;
            } else {
                EXPECT_EQ(got.answer, want.answer);
            }
        }
        if (op.json_answer && !got.answer.empty()) {
            EXPECT_TRUE(one_document(got.answer)) << got.answer;
        }
        if (op.prepare)
            op.prepare();
        Probe again;
        Outcome next = op.run(again);
        EXPECT_EQ(next.rc, want.rc);
        EXPECT_EQ(next.answer, want.answer);
        if (failures() != failed_before)
            break;
    }
    EXPECT_LT(n, limit) << "never ran without a failing allocation";
    points()[op.name] = n - 1;
#ifdef LCJELLY_TORTURE_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

} // namespace torture

#endif
