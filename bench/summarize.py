#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Summarise Google Benchmark JSON output of bench_lcjelly and bench_heap:
medians of the repetitions, and the ratios the targets are stated in."""
import json
import sys


def medians(paths):
    out = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            agg = b.get("aggregate_name")
            name = b.get("run_name", b["name"])
            if agg == "median" or (agg is None and name not in out):
                out[name] = b
    return out


def get(m, name, key):
    b = m.get(name)
    return None if b is None else b.get(key)


def fmt(v, pattern):
    if v is None:
        width = "".join(ch for ch in pattern.split(".")[0] if ch.isdigit())
        return "-".rjust(int(width) if width else 1)
    return format(v, pattern)


def main():
    m = medians(sys.argv[1:])
    print("Listing 100000 items (200 pages of 500), medians")
    print(f"  {'door':<22}{'ms':>9}{'items/s':>12}{'MB/s':>9}{'ratio':>8}{'faults':>9}")
    for label, name in [("yyjson baseline", "BM_Baseline/100000"),
                        ("flat, no buffer", "BM_ListFlat/100000/manual_time"),
                        ("handler, buffer", "BM_ListHandler/100000/manual_time")]:
        t = get(m, name, "real_time")
        ips = get(m, name, "items_per_second")
        bps = get(m, name, "bytes_per_second")
        r = get(m, name, "ratio")
        pf = get(m, name, "faults")
        if name.startswith("BM_Baseline"):
            pf = get(m, "BM_ListFlat/100000/manual_time", "baseline_faults")
        print(f"  {label:<22}{fmt(t, '9.1f')}{fmt(ips and ips / 1e3, '11.0f')}k"
              f"{fmt(bps and bps / 1e6, '9.0f')}{fmt(r, '8.2f')}{fmt(pf, '9.0f')}")

    print("Growth with size (flat door), medians")
    per = {}
    for n in (1000, 10000, 100000):
        name = f"BM_ListFlat/{n}/manual_time"
        per[n] = get(m, name, "ns_per_item")
        print(f"  {n:>7} items: {fmt(get(m, name, 'real_time'), '8.2f')} ms,"
              f" {fmt(per[n], '6.0f')} ns/item, ratio {fmt(get(m, name, 'ratio'), '.2f')}")
    if per[1000] and per[100000]:
        print(f"  per-item cost 100000 vs 1000: {per[100000] / per[1000]:.2f}")

    print("Small calls on a warm token cache (flat door), medians")
    for label, name in [("validate", "BM_Validate/manual_time"),
                        ("stream_url", "BM_StreamUrl/manual_time"),
                        ("list 12 items", "BM_ListOnePage/12/manual_time"),
                        ("list 500 items", "BM_ListOnePage/500/manual_time")]:
        print(f"  {label:<16}{fmt(get(m, name, 'real_time'), '8.1f')} us/call,"
              f" answers parse {fmt(get(m, name, 'baseline_us'), '6.1f')} us,"
              f" ratio {fmt(get(m, name, 'ratio'), '.1f')}")

    print("Threads, 10000-item folders each, medians")
    for label, base in [("scripted transport", "BM_ThreadsScripted"),
                        ("in-bench interface", "BM_ThreadsLocal")]:
        rates = {}
        for t in (1, 2, 4, 8):
            rates[t] = get(m, f"{base}/real_time/threads:{t}", "items_per_second")
        cells = "  ".join(f"{t}: {fmt(rates[t] and rates[t] / 1e6, '.2f')}M/s" for t in rates)
        scale = rates[8] / rates[1] if rates[1] and rates[8] else None
        print(f"  {label:<20}{cells}  8 vs 1: {fmt(scale, '.2f')}")

    name = "BM_PeakHeap/100000/iterations:1"
    if name in m:
        print("Heap, 100000-item listing")
        print(f"  listing JSON {get(m, name, 'json_MiB'):.1f} MiB; peak above start"
              f" {get(m, name, 'peak_MiB'):.1f} MiB (ratio {get(m, name, 'peak_ratio'):.2f});"
              f" with the previous answer still held {get(m, name, 'again_ratio'):.2f}")


if __name__ == "__main__":
    main()
