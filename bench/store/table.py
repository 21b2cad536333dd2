#!/usr/bin/env python3
"""Prints the table of store_bench results (Google Benchmark JSON) with the
ratios store/SQLite, the host calls against their floor, the contention
figures and the goals.  Usage: table.py RESULTS.json [SETUP.txt [SETUP.env]]
(SETUP.env: the KEY=VALUE figures of setup_bench.sh, for the goals)."""
import json
import sys


def micro(b):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def read_setup(path):
    """The KEY=VALUE figures setup_bench.sh leaves beside its table."""
    figures = {}
    try:
        with open(path) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if value:
                    figures[key] = float(value)
    except OSError:
        pass
    return figures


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
    print("store, WAL, rollback: time per operation; floor: the same protocol's host calls "
          "made alone (no store code), the least time these formats and locks allow here; "
          "store/WAL below 1 means the store is faster.")
    print()
    setup = read_setup(sys.argv[3]) if len(sys.argv) > 3 else {}

    def t(engine, shape, op, size):
        b = ops.get((engine, shape, op, size))
        return micro(b) if b else None

    def calls(shape, op, size):
        b = ops.get(("store", shape, op, size))
        return b.get("calls") if b else None

    sizes = sorted({k[3] for k in ops})
    shapes = sorted({k[1] for k in ops})
    rows = []

    def ratio(a, b):
        return a / b if a and b else None

    def row(measure, goal, checks, floor=""):
        checks = [c for c in checks if c[1] is not None]
        if not checks:
            return
        ok = all(c[2] for c in checks)
        detail = ", ".join(f"{c[0]} {c[1]:.2f}" for c in checks)
        rows.append((measure, goal, detail, "met" if ok else "NOT met", "" if ok else floor))

    def floor_note(op):
        # The protocol's own calls made alone, against SQLite's time.
        notes = []
        for sh in shapes:
            for n in sizes:
                fl, w = t("floor", sh, op, n), t("wal", sh, op, n)
                if fl and w:
                    notes.append(f"{sh}/{n} {w / fl:.2f}")
        return ("floor (the protocol's calls alone) gives WAL/floor " + ", ".join(notes)
                if notes else "")

    for op, need, measure in (("find", 1.5, "find by key"), ("add", 2.0, "add")):
        checks = []
        for sh in shapes:
            for n in sizes:
                x = ratio(t("wal", sh, op, n), t("store", sh, op, n))
                checks.append((f"{sh}/{n}", x, x is not None and x >= need))
        row(measure + " (WAL time / store time)", f">= {need} x SQLite WAL", checks,
            floor_note(op))
    checks = []
    for op in ("walkkey", "walkkey2"):
        for sh in shapes:
            for n in sizes:
                x = ratio(t("store", sh, op, n), t("wal", sh, op, n))
                checks.append((f"{sh}/{op}/{n}", x, x is not None and x <= 1.5))
    notes = []
    for sh in shapes:
        for n in sizes:
            fl, w = t("floor", sh, "walkkey", n), t("wal", sh, "walkkey", n)
            if fl and w:
                notes.append(f"{sh}/{n} {fl / w:.2f}")
    row("key-order walk, per step (store time / WAL step)", "<= 1.5 x SQLite's cursor step",
        checks, "floor/WAL " + ", ".join(notes) if notes else "")
    if len(sizes) > 1 and "users" in shapes:
        checks = []
        for op in ("add", "delete"):
            x = ratio(t("store", "users", op, sizes[-1]), t("store", "users", op, sizes[0]))
            c0, c1 = calls("users", op, sizes[0]), calls("users", op, sizes[-1])
            checks.append((f"users/{op} time (calls {c0:.0f} -> {c1:.0f})"
                           if c0 is not None and c1 is not None else f"users/{op} time",
                           x, x is not None and x <= 3.0))
        row(f"an add or delete among many equal keys, {sizes[0]:,} -> {sizes[-1]:,} records",
            "cost grows <= 3 x", checks)
    one, eight, wal8 = cont.get(("store", 1)), cont.get(("store", 8)), cont.get(("wal", 8))
    if one and eight:
        x = eight["ops_per_s"] / one["ops_per_s"]
        checks = [("store 8 / store 1", x, x >= 1.5)]
        if wal8:
            y = eight["ops_per_s"] / wal8["ops_per_s"]
            checks.append(("store 8 / WAL 8", y, y >= 1.0))
        row("8 processes on one file (adds and finds)",
            ">= 1.5 x the ops/s of 1, and >= SQLite WAL's 8", checks,
            "adds hold the record file's header lock for the whole add: adds are serial")
    if "run_ms" in setup and "cp_ms" in setup:
        # The median of the ratios within each round, where the script gives it.
        x = setup.get("run_ratio", setup["run_ms"] / setup["cp_ms"])
        row("set-up run, 50 MB of program files, 10,000 applications (run / cp -p)",
            "<= 2 x cp -p (median of the rounds)", [("run / cp -p", x, x <= 2.0)],
            f"starting travkit, its catalogues and the connection: {setup['start_ms']:.0f} ms"
            if "start_ms" in setup else "")
    checks = []
    for key, name in (("rss_mb", "set-up run"), ("load_rss_mb", "dvdata load")):
        if key in setup:
            checks.append((f"{name} MB", setup[key], setup[key] < 16.0))
    row("peak memory" + (f" (dvdata load of {int(setup['load_records']):,} records)"
                         if "load_records" in setup else ""), "< 16 MB", checks)

    print("Goals (measured in this run):")
    print()
    print("| measure | goal | measured | met? | the floor that stops it |")
    print("|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print()
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            sys.stdout.write(f.read())


if __name__ == "__main__":
    main()
