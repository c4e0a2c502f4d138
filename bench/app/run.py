"""The whole-app harness's runner: a loopback HTTPS stand-in of the service, and the bare engine and the shell
started in turn on its start page, round after round. Each page reports through the stand-in; the runner reads
the UI process's CPU time and the memory of its process tree when the page says so, and prints the table.

Usage: run.py <bare program> <shell program> <port> <certificate> <key> <rounds>
"""
import http.server
import json
import os
import signal
import ssl
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path
from urllib.parse import urlparse, parse_qs

HERE = Path(__file__).resolve().parent
bare, shell, port, cert, key, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6])
PAGE = (HERE / "page.html").read_bytes()
MEASURE = (HERE / "measure.js").read_bytes()
if os.environ.get("QUARVEL_BENCH_WRAP"):  # no large calls under a profiler
    MEASURE = MEASURE.replace(b"/*LARGE_CALLS*/20", b"0")


def cpu_threads(pid):
    """CPU time of each thread of the process so far, in nanoseconds (the scheduler's own count), by name."""
    out = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            name = open(f"/proc/{pid}/task/{task}/comm").read().strip()
            out[f"{name}/{task}"] = int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except OSError:
            pass  # a thread that ended in between
    return out


def cpu_ns(pid):
    return sum(cpu_threads(pid).values())


def tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read()
            except OSError:
                continue
            children.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def field_kib(path, name):
    for line in open(path):
        if line.startswith(name + ":"):
            return int(line.split()[1])
    return 0


def memory(pid):
    pss = 0
    for p in tree(pid):
        try:
            pss += field_kib(f"/proc/{p}/smaps_rollup", "Pss")
        except OSError:
            pass
    return field_kib(f"/proc/{pid}/status", "VmRSS"), pss


class Run:
    def __init__(self):
        self.pid = None
        self.marks = {}
        self.done = threading.Event()


current = Run()


class StandIn(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        # Cross-origin isolation: the page's clock is then fine enough to time one call.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urlparse(self.path).path
        if path == "/start":
            self.reply(200, PAGE, "text/html; charset=utf-8")
        elif path == "/measure.js":
            self.reply(200, MEASURE, "text/javascript")
        else:
            self.reply(404)

    def do_POST(self):
        url = urlparse(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        what = parse_qs(url.query).get("what", [""])[0]
        run = current
        if what == "first-script":
            run.marks["startup"] = json.loads(body)["at"] - run.started * 1000
        elif what == "loaded":
            run.marks["rss"], run.marks["pss"] = memory(run.pid)
        elif what == "cpu-start":
            if os.environ.get("QUARVEL_BENCH_PERF"):  # a profile of the UI process over the CPU window
                run.perf = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000",
                                             *os.environ.get("QUARVEL_BENCH_PERF_ARGS", "").split(),
                                             "-o", f"{os.environ['QUARVEL_BENCH_PERF']}/{run.name}-{run.pid}.data",
                                             "-p", str(run.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(0.5)
            run.marks["threads0"] = cpu_threads(run.pid)
            run.marks["cpu0"] = sum(run.marks["threads0"].values())
        elif what == "cpu-end":
            run.marks["cpu"] = (cpu_ns(run.pid) - run.marks["cpu0"]) / 1e6
            if getattr(run, "perf", None):
                run.perf.send_signal(signal.SIGINT)
                run.perf.wait()
            if os.environ.get("QUARVEL_BENCH_THREADS"):
                after = cpu_threads(run.pid)
                run.marks["threads"] = {k: (v - run.marks["threads0"].get(k, 0)) / 1e6 for k, v in after.items()
                                        if v != run.marks["threads0"].get(k, 0)}
        elif what == "result":
            run.marks["page"] = json.loads(body)
            run.done.set()
        self.reply(200, b"{}", "application/json")


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a program ended by the runner drops its connections; that is no fault of the page's


server = Server(("127.0.0.1", port), StandIn)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
server.socket = tls.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
start_page = f"https://127.0.0.1:{port}/start"


def once(name, program, args):
    global current
    current = Run()
    current.name = name
    current.started = time.time()
    # A raised priority keeps other work on the machine from standing in the measured calls' way; a CPU list
    # (QUARVEL_BENCH_CPUS) pins the program and its engine processes.
    pin = os.environ.get("QUARVEL_BENCH_CPUS")
    # QUARVEL_BENCH_WRAP runs the programs under a tool (a profiler), measured all the same.
    wrap = os.environ.get("QUARVEL_BENCH_WRAP", "").replace("{name}", name).split()
    command = ["nice", "-n", os.environ.get("QUARVEL_BENCH_NICE", "-15"), *(["taskset", "-c", pin] if pin else []),
               *wrap, program, *args]
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    current.pid = process.pid
    finished = current.done.wait(float(os.environ.get("QUARVEL_BENCH_TIMEOUT", "120")))
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        pass
    time.sleep(0.3)  # the engine's own processes go with their parent
    if not finished:
        raise SystemExit(f"{program}: the page did not report in time")
    return current.marks


programs = {"bare": (bare, [start_page]), "quarvel": (shell, [])}
for name, (program, args) in programs.items():  # one unmeasured start each: profile folders, caches
    once(name, program, args)
results = {name: [] for name in programs}
for r in range(rounds):
    order = list(programs) if r % 2 == 0 else list(reversed(programs))
    for name in order:
        results[name].append(once(name, *programs[name]))

measures = [
    ("one refused invoke over the endpoint, per-call median (ms)", lambda m: m["page"]["endpoint"]["perCall"], 1.10),
    ("same, median of batch means (ms)", lambda m: m["page"]["endpoint"]["batchMean"], 1.10),
    ("1000 concurrent refused invoke (ms)", lambda m: m["page"]["concurrent"], 1.10),
    ("one refused invoke by posted message, per-call median (ms)", lambda m: m["page"]["posted"]["perCall"], 1.10),
    ("same, median of batch means (ms)", lambda m: m["page"]["posted"]["batchMean"], 1.10),
    ("same with a 1 MiB text argument, per-call median (ms)", lambda m: m["page"]["largePosted"], 1.30),
    ("UI-process CPU for 2020 calls (ms)", lambda m: m["cpu"], 1.10),
    ("start-up to the page's first script (ms)", lambda m: m["startup"], 0.95),
    ("UI-process RSS after load (MiB)", lambda m: m["rss"] / 1024, 1.03),
    ("process-tree PSS after load (MiB)", lambda m: m["pss"] / 1024, 1.03),
]


def cell(values):
    return f"{statistics.median(values):8.3f} [{min(values):.3f}-{max(values):.3f}]"


pages = [m["page"] for rows in results.values() for m in rows]
print(f"{rounds} interleaved rounds; cross-origin isolated: {all(p['isolated'] for p in pages)}; "
      f"page clock step: {max(p['clockStep'] for p in pages) * 1000:.1f} us; bridge present under the shell: "
      f"{all(m['page']['bridge'] for m in results['quarvel'])}, in the bare engine: "
      f"{any(m['page']['bridge'] for m in results['bare'])}")
# The ratio of the best rounds beside that of the medians: on a shared machine a round is now and then slowed
# as a whole (every figure of it at once), and the best rounds are the least disturbed.
print(f"| measure | bare engine, median [range] | quarvel, median [range] | ratio | ratio of best | goal |")
print("|---|---|---|---|---|---|")
for title, f, goal in measures:
    b = [f(m) for m in results["bare"]]
    q = [f(m) for m in results["quarvel"]]
    if None in b or None in q:  # not measured in this run
        continue
    ratio = statistics.median(q) / statistics.median(b)
    best = min(q) / min(b)
    print(f"| {title} | {cell(b)} | {cell(q)} | {ratio:.2f}x | {best:.2f}x | <= {goal:.2f}x |")
if os.environ.get("QUARVEL_BENCH_RAW"):
    json.dump(results, open(os.environ["QUARVEL_BENCH_RAW"], "w"), indent=1)
server.shutdown()
