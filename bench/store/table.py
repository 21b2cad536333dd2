#!/usr/bin/env python3
"""Prints the table of store_bench results (Google Benchmark JSON) with the
ratios store/SQLite, the platform calls against their floor, the contention
figures and the goals.  Usage: table.py RESULTS.json [SETUP.txt]"""
import json
import sys


def micro(b):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def main():
    with open(sys.argv[1]) as f:
        runs = json.load(f)["benchmarks"]
    ops, cont = {}, {}
    for b in runs:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        parts = b["name"].split("/")
        if parts[0] == "contention":
            cont[(parts[1], int(parts[2].split(":")[1]))] = b
        else:
            engine, shape, op, size = parts[0], parts[1], parts[2], int(parts[3])
            ops[(engine, shape, op, size)] = b

    print("| shape | operation | records | store us | floor us | WAL us | rollback us "
          "| store/WAL | store/rollback | calls/op | floor calls |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    keys = sorted({k[1:] for k in ops if k[0] == "store"},
                  key=lambda k: (k[0] != "ws", ["find", "add", "rewrite", "delete", "walkkey",
                                                "walkkey2", "walkrec"].index(k[1]), k[2]))
    for shape, op, size in keys:
        s = ops.get(("store", shape, op, size))
        w = ops.get(("wal", shape, op, size))
        r = ops.get(("rollback", shape, op, size))
        fl = ops.get(("floor", shape, op, size))
        cells = [shape, op, f"{size:,}"]
        cells += [f"{micro(x):.2f}" if x else "-" for x in (s, fl, w, r)]
        cells += [f"{micro(s) / micro(x):.2f}" if s and x else "-" for x in (w, r)]
        cells += [f"{s.get('calls', 0):.1f}", f"{s.get('floor', 0):.0f}"] if s else ["-", "-"]
        print("| " + " | ".join(cells) + " |")

    if cont:
        print()
        print("| processes | store ops/s | store p50 us | store p99 us "
              "| WAL ops/s | WAL p50 us | WAL p99 us |")
        print("|---:|---:|---:|---:|---:|---:|---:|")
        for p in sorted({k[1] for k in cont}):
            cells = [str(p)]
            for e in ("store", "wal"):
                b = cont.get((e, p))
                cells += ([f"{b['ops_per_s']:,.0f}", f"{b['p50_us']:.1f}", f"{b['p99_us']:.1f}"]
                          if b else ["-"] * 3)
            print("| " + " | ".join(cells) + " |")

    print()
    print("store, WAL, rollback: time per operation; floor: the same protocol's platform calls "
          "made alone (no store code), the least time these formats and locks allow here; "
          "store/WAL below 1 means the store is faster.")
    print()
    print("Goals (measured in this run):")

    def t(engine, shape, op, size):
        b = ops.get((engine, shape, op, size))
        return micro(b) if b else None

    sizes = sorted({k[3] for k in ops})
    shapes = sorted({k[1] for k in ops})

    def goal(text, checks):
        checks = [c for c in checks if c[1] is not None]
        if not checks:
            return
        ok = all(c[2] for c in checks)
        detail = ", ".join(f"{c[0]} {c[1]:.2f}" for c in checks)
        print(f"- [{'met' if ok else 'NOT met'}] {text}: {detail}")

    def ratio(a, b):
        return a / b if a and b else None

    for op, need, text in (("find", 1.5, "find by key >= 1.5x as fast as SQLite WAL"),
                           ("add", 2.0, "add >= 2x as fast as SQLite WAL")):
        checks = []
        for sh in shapes:
            for n in sizes:
                x = ratio(t("wal", sh, op, n), t("store", sh, op, n))
                checks.append((f"{sh}/{n}", x, x is not None and x >= need))
        goal(text + " (WAL time / store time)", checks)
    checks = []
    for sh in shapes:
        for n in sizes:
            x = ratio(t("store", sh, "walkkey", n), t("wal", sh, "walkkey", n))
            checks.append((f"{sh}/{n}", x, x is not None and x <= 2.0))
    goal("walk in key order within 2x of SQLite's cursor walk (store / WAL)", checks)
    if len(sizes) > 1:
        for op in ("find", "add"):
            checks = []
            for sh in shapes:
                x = ratio(t("store", sh, op, sizes[-1]), t("store", sh, op, sizes[0]))
                checks.append((f"{sh}", x, x is not None and x <= 2.0))
            goal(f"{op} cost grows <= 2x from {sizes[0]:,} to {sizes[-1]:,} records", checks)
    one, eight = cont.get(("store", 1)), cont.get(("store", 8))
    if one and eight:
        x = eight["ops_per_s"] / one["ops_per_s"]
        goal("8 processes do at least as many ops/s as 1 (ops/s at 8 / at 1)",
             [("store", x, x >= 1.0)])
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            sys.stdout.write(f.read())


if __name__ == "__main__":
    main()
