"""Reads the callgrind profiles of the two UI processes (bench/app/profile.sh) and prints instructions per refused
call: each program's handler for an endpoint request and for a posted message, split into the engine calls made
in it and the rest.

Usage: profile.py <bare program's profile> <shell's profile>
"""
import os
import re
import subprocess
import sys
from collections import defaultdict

LINE = re.compile(r"^\s*([\d,]+) \([ \d.%]+\)\s+([*>])\s+(?:\?\?\?|[^:]*):(.*?)(?: \(([\d,]+)x\))? \[[^\]]*\]\s*$")


def read(path):
    """Inclusive cost of every function, and the calls and inclusive cost of each callee from each caller."""
    # callgrind_annotate shortens the names of the files a function is in, but not of those it calls into, by the
    # directory it runs in: run in the profile's own folder, no source file's, every name stays whole and the two
    # agree.
    path = os.path.abspath(path)
    text = subprocess.run(["callgrind_annotate", "--tree=calling", "--inclusive=yes", "--threshold=100", path], check=True,
                          capture_output=True, text=True, cwd=os.path.dirname(path)).stdout
    total, calls = {}, defaultdict(lambda: [0, 0])
    caller = None
    for line in text.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        cost, kind, name, count = int(m[1].replace(",", "")), m[2], m[3], m[4]
        if kind == "*":
            caller = name
            total[name] = cost
        elif caller is not None:
            entry = calls[(caller, name)]
            entry[0] += int(count.replace(",", "")) if count else 0
            entry[1] += cost
    return total, calls


def find(total, start):
    names = [n for n in total if n.startswith(start)]
    if not names:
        raise SystemExit(f"no function {start!r} in the profile")
    return max(names, key=lambda n: total[n])


def callees(calls, caller):
    return {callee: v for (c, callee), v in calls.items() if c == caller}


def report(title, total, calls, handler, engine):
    """The handler's cost per call, and each engine call made directly in it (or in the named helpers)."""
    name = find(total, handler)
    count = sum(v[0] for (c, callee), v in calls.items() if callee == name)
    print(f"{title}: {count} calls, {total[name] / count:,.0f} instructions each")
    rest = total[name]
    for label, parent, prefixes in engine:
        prefixes = (prefixes,) if isinstance(prefixes, str) else prefixes
        # Without a parent: every call of the engine function, wherever it is made from.
        pairs = callees(calls, find(total, parent)).items() if parent else \
            ((callee, v) for (c, callee), v in calls.items())
        cost = sum(v[1] for c, v in pairs if c.startswith(prefixes))
        print(f"  {label:<54} {cost / count:>8,.0f}")
        rest -= cost
    print(f"  {'the rest (the program' + chr(39) + 's own code)':<54} {rest / count:>8,.0f}")


bare_total, bare_calls = read(sys.argv[1])
shell_total, shell_calls = read(sys.argv[2])



def response(parent):
    """The engine calls that answer a request, made in both programs."""
    return [("engine: finish_with_response", parent, "webkit_uri_scheme_request_finish_with_response"),
            ("engine: response headers", parent, "soup_message_headers_"),
            ("engine: response object, stream and bytes", parent,
             ("webkit_uri_scheme_response_", "g_memory_input_stream_new_from_")),
            ("engine: get_http_method", parent, "webkit_uri_scheme_request_get_http_method")]


ANSWER = "(anonymous namespace)::answer("
report("bare engine, endpoint request", bare_total, bare_calls, ANSWER, response(ANSWER))
ON_SCHEME = "quarvel::(anonymous namespace)::onSchemeRequest("
DISPATCH = "quarvel::(anonymous namespace)::dispatchScheme("
FINISH = "quarvel::(anonymous namespace)::finish("
report("quarvel, endpoint request", shell_total, shell_calls, ON_SCHEME, response(FINISH)[:3] + [
    ("engine: get_http_method", DISPATCH, "webkit_uri_scheme_request_get_http_method"),
    ("engine: get_http_headers", DISPATCH, "webkit_uri_scheme_request_get_http_headers"),
    ("engine: headers foreach (with the shell's map)", DISPATCH, "soup_message_headers_foreach"),
    ("engine: get_uri", DISPATCH, "webkit_uri_scheme_request_get_uri"),
    ("engine: get_http_body", ON_SCHEME, "webkit_uri_scheme_request_get_http_body"),
    ("engine: body stream, its size and its bytes", ON_SCHEME,
     ("g_input_stream_read", "quarvel::(anonymous namespace)::readBody(", "quarvel::(anonymous namespace)::bodySize(")),
    ("engine: request and stream unref", ON_SCHEME, "g_object_unref"),
])
ON_MESSAGE = "(anonymous namespace)::onMessage("
report("bare engine, posted message", bare_total, bare_calls, ON_MESSAGE, [
    ("engine: evaluate_javascript", ON_MESSAGE, "webkit_web_view_evaluate_javascript"),
    ("engine: jsc_value_to_string", ON_MESSAGE, "jsc_value_to_string"),
])
POSTED = "quarvel::(anonymous namespace)::GtkEngine::registerBridge()::{lambda(_WebKitUserContentManager*"
report("quarvel, posted message", shell_total, shell_calls, POSTED, [
    ("engine: evaluate_javascript (every call of it)", None, "webkit_web_view_evaluate_javascript"),
    ("engine: jsc_value_to_string (every call of it)", None, "jsc_value_to_string"),
    ("engine: the text's length (every call of it)", None, ("JSValueToObject", "JSObjectGetProperty", "JSValueToNumber")),
    ("engine: the plain string and its UTF-8 (every call of it)", None,
     ("webkit_javascript_result_get_global_context", "webkit_javascript_result_get_value", "JSValueIsString",
      "JSValueToStringCopy", "JSStringGetLength", "JSStringGetMaximumUTF8CStringSize", "JSStringGetUTF8CString",
      "JSStringRelease")),
])
