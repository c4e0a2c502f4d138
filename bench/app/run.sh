#!/usr/bin/env bash
# Runs the whole-app harness: the shell and the baseline, alternately, five times each under one Xvfb with openbox,
# and prints the medians and the ratios. Usage: bench/app/run.sh <build dir, default build/release>
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export build work
scripts/virtual-display.sh bash -c '
for i in 1 2 3 4 5; do
  "$build/bench/quarvel_app_harness" 2>/dev/null | tail -1 >>"$work/shell"
  "$build/bench/quarvel_baseline_harness" 2>/dev/null | tail -1 >>"$work/baseline"
done
'
python3 - "$work/shell" "$work/baseline" <<'PY'
import json, statistics, sys
def load(p): return [json.loads(l) for l in open(p) if l.strip()]
shell, base = load(sys.argv[1]), load(sys.argv[2])
def med(rows, f): return statistics.median(f(r) for r in rows)
rows = [("start-up to the first document (ms)", lambda r: r["startupMs"], 1.10),
        ("invoke over the endpoint, median (ms)", lambda r: r["page"]["endpoint"], 1.25),
        ("invoke by posted message, median (ms)", lambda r: r["page"]["posted"], 1.25),
        ("resident memory after load (KiB)", lambda r: r["rssKiB"], 1.05)]
print(f"{'measure':40} {'shell':>10} {'baseline':>10} {'ratio':>7} {'target':>7}")
for name, f, target in rows:
    s, b = med(shell, f), med(base, f)
    print(f"{name:40} {s:10.3f} {b:10.3f} {s / b:7.2f} {target:7.2f}")
PY
