"""The module's face: registered functions, attributes, argument rules, the panic boundary."""

import ast
import gc
import importlib
import importlib.util
import subprocess
import sys

import pytest

import _vyr_testing
import vyr_utils

SIGNATURES = {
    "send_async_job_request": "(submit_url, _status_url_template, headers, file_path, method, user_config, "
    "dependency_content, dependency_filename, _progress_callback)",
    "get_method_names": "(file_path)",
    "get_machine_info": "()",
    "analyze_python_file": "(file_path)",
    "analyze_python_code": "(code, file_path)",
    "analyze_specific_method": "(file_path, method_name)",
    "count_test_methods": "(file_path)",
}
DOCS = {
    "send_async_job_request": None,
    "get_method_names": "Get method names from a Python file",
    "get_machine_info": "Get comprehensive machine information",
    "analyze_python_file": "Analyze a Python file and return comprehensive analysis",
    "analyze_python_code": "Analyze Python code from string",
    "analyze_specific_method": "Analyze a specific method in a file",
    "count_test_methods": "Count test methods in a file",
}


def test_exactly_seven_functions_in_registration_order_and_three_attributes():
    public = [name for name in vars(vyr_utils) if not name.startswith("__")]
    assert public == list(SIGNATURES)
    assert vyr_utils.__version__ == "0.2.1"
    assert vyr_utils.__author__.endswith("Python Package")
    assert vyr_utils.__doc__ == "Fast Python AST analyzer for static analysis and test generation"


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_signature_and_doc(name):
    function = getattr(vyr_utils, name)
    assert function.__text_signature__ == SIGNATURES[name]
    assert (function.__doc__ or None) == DOCS[name]


def test_repeated_import_gives_the_same_module():
    assert importlib.import_module("vyr_utils") is vyr_utils
    # Dropped from sys.modules, the module is initialised again by the interpreter, and the
    # init function hands back the module it created first (in a child, to keep this one's).
    script = (
        "import sys, vyr_utils as first\n"
        "del sys.modules['vyr_utils']\n"
        "import vyr_utils as second\n"
        "print(second is first, second.analyze_python_code('import os', None)['success'])\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vyr_utils.analyze_python_code("x = 1"),
         "analyze_python_code() missing 1 required positional argument: 'file_path'"),
        (lambda: vyr_utils.analyze_specific_method(),
         "analyze_specific_method() missing 2 required positional arguments: 'file_path' and 'method_name'"),
        (lambda: vyr_utils.get_method_names("a.py", "b"),
         "get_method_names() takes 1 positional argument but 2 were given"),
        (lambda: vyr_utils.count_test_methods(path="a.py"),
         "count_test_methods() got an unexpected keyword argument 'path'"),
        (lambda: vyr_utils.analyze_python_file("a.py", file_path="b.py"),
         "analyze_python_file() got multiple values for argument 'file_path'"),
        (lambda: vyr_utils.analyze_python_file(b"a.py"), "argument 'file_path': expected str, not bytes"),
        (lambda: vyr_utils.analyze_python_file(7), "argument 'file_path': expected str, not int"),
        (lambda: vyr_utils.analyze_python_code("x", 3), "argument 'file_path': expected str or None, not int"),
        (lambda: vyr_utils.analyze_python_code(None, None), "argument 'code': expected str, not NoneType"),
        (lambda: vyr_utils.send_async_job_request("u", "s", ["h"], "f", "m", None, None, None, None),
         "argument 'headers': expected dict or None, not list"),
        (lambda: vyr_utils.send_async_job_request("u", "s", {"a": 1}, "f", "m", None, None, None, None),
         "argument 'headers': expected str values, found a value of type int"),
        (lambda: vyr_utils.send_async_job_request("u", "s", {2: "a"}, "f", "m", None, None, None, None),
         "argument 'headers': expected str keys, found a key of type int"),
        (lambda: vyr_utils.send_async_job_request("u", "s", None, "f", "m", None, 5, None, None),
         "argument 'dependency_content': expected str or None, not int"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keywords_and_none_path_are_accepted():
    document = vyr_utils.analyze_python_code(file_path=None, code="x = 1\n")
    assert document["success"] and document["metadata"]["file_path"] == "string"


def test_arguments_are_checked_in_parameter_order():
    with pytest.raises(TypeError, match="argument 'code'"):
        vyr_utils.analyze_python_code(1, 2)


def test_text_that_is_not_utf8_encodable_is_an_argument_error():
    with pytest.raises(TypeError, match=r"^argument 'code': .*surrogates not allowed") as info:
        vyr_utils.analyze_python_code("x = '\ud800'", None)
    assert isinstance(info.value.__cause__, UnicodeEncodeError)


def test_get_machine_info_takes_no_arguments():
    with pytest.raises(TypeError, match="takes no arguments"):
        vyr_utils.get_machine_info(1)


def test_native_exception_becomes_panic_exception_not_a_crash():
    with pytest.raises(RuntimeError) as info:
        _vyr_testing.raise_native_exception("broken invariant")
    assert type(info.value).__name__ == "PanicException"
    assert str(info.value) == "broken invariant"


@pytest.fixture
def collector():
    """Gives back the cyclic collector's state, thresholds and callbacks as the test found them."""
    enabled, threshold, callbacks = gc.isenabled(), gc.get_threshold(), list(gc.callbacks)
    yield
    gc.callbacks[:] = callbacks
    gc.set_threshold(*threshold)
    (gc.enable if enabled else gc.disable)()


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize(
    "code, parsed, outcome",
    [
        ("x = 1\n", "tree", "document"),
        ("x = 1\n", "syntax error", "document"),
        ("x = 1\n", "interrupt", KeyboardInterrupt),
        ("x = 1\n", "nested call", "document"),
        (3, "tree", TypeError),
    ],
)
def test_the_collector_is_paused_for_the_whole_call_and_given_back_after(
    collector, parser_replaced, enabled, code, parsed, outcome
):
    """Off from entry to exit, parse included; afterwards as the caller had it, on every way out."""
    real_parse = ast.parse
    seen = []

    def parse(source):
        seen.append(gc.isenabled())
        if parsed == "interrupt":
            raise KeyboardInterrupt
        if parsed == "nested call":  # the inner call leaves the state to the outer one
            with parser_replaced(real_parse):
                vyr_utils.analyze_python_code("y = 2\n", None)
            seen.append(gc.isenabled())
        return real_parse("def (:" if parsed == "syntax error" else source)

    (gc.enable if enabled else gc.disable)()
    with parser_replaced(parse):
        if outcome == "document":
            assert vyr_utils.analyze_python_code(code, None)["success"] is (parsed != "syntax error")
        else:
            with pytest.raises(outcome):
                vyr_utils.analyze_python_code(code, None)
    assert gc.isenabled() is enabled
    assert seen == ([] if outcome is TypeError else [False] * (2 if parsed == "nested call" else 1))


def test_no_collection_runs_during_a_call(collector, parser_replaced):
    """Objects made inside a call (here by a replaced parser) trigger no collection there; the
    same allocations outside a call do."""
    real_parse = ast.parse
    collections = []
    counts = []

    def parse(source):
        before = len(collections)
        garbage = [[] for _ in range(2000)]
        counts.append(len(collections) - before)
        del garbage
        return real_parse(source)

    gc.set_threshold(10)
    gc.callbacks.append(lambda phase, info: collections.append(phase))
    parse("x = 1\n")
    with parser_replaced(parse):
        vyr_utils.analyze_python_code("x = 1\n", None)
    outside, inside = counts
    assert outside > 0 and inside == 0


# Imports vyr_utils in the main interpreter, then in a new sub-interpreter of the kind named by
# argv[1] ("isolated" or "legacy", the latter allowing single-phase extension modules), and
# prints how that second import ended. The sub-interpreter API is private and moved in 3.13.
SUBINTERPRETER_SCRIPT = """
import sys, vyr_utils
kind = sys.argv[1]
try:
    import _interpreters
except ImportError:
    import _xxsubinterpreters as interpreters
    interp = interpreters.create(isolated=kind == "isolated")
    try:
        interpreters.run_string(interp, "import vyr_utils")
    except interpreters.RunFailedError as exc:
        print(exc)
    else:
        print("imported")
else:
    interp = _interpreters.create(kind)
    failure = _interpreters.run_string(interp, "import vyr_utils")
    print("imported" if failure is None else failure.formatted)
"""


def has_subinterpreter_api() -> bool:
    return any(importlib.util.find_spec(name) is not None for name in ("_interpreters", "_xxsubinterpreters"))


@pytest.mark.skipif(not has_subinterpreter_api(), reason="this interpreter offers no sub-interpreter API")
@pytest.mark.parametrize("kind", ["isolated", "legacy"])
def test_a_subinterpreter_is_refused(kind):
    # Runs in a child process, so the sub-interpreter cannot disturb this one.
    result = subprocess.run([sys.executable, "-c", SUBINTERPRETER_SCRIPT, kind],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert "ImportError" in result.stdout
    if kind == "legacy" or sys.version_info < (3, 12):
        # The interpreter lets the import reach the module, whose own guard refuses it.
        assert "vyr_utils does not support sub-interpreters" in result.stdout
    else:
        # From 3.12 an isolated interpreter refuses a single-phase module before it initialises.
        assert ("vyr_utils does not support loading in subinterpreters" in result.stdout
                or "vyr_utils does not support sub-interpreters" in result.stdout)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("https://key@reports.example.org/42",
         {"public_key": "key", "host": "reports.example.org", "project": "42",
          "endpoint": "https://reports.example.org/api/42/events/"}),
        ("http://k@localhost:9000/sub/path/7/", {"public_key": "k", "host": "localhost:9000", "project": "7",
                                                  "endpoint": "http://localhost:9000/api/7/events/"}),
        ("", None),
        ("https://reports.example.org/42", None),
        ("ftp://k@h/1", None),
        ("https://k@h/", None),
    ],
)
def test_crash_report_addresses(text, expected):
    assert _vyr_testing.parse_data_source_name(text) == expected


# A one-shot ingestion endpoint in its own process (the module keeps the interpreter lock
# while it sends, so a server thread in this process could not answer).
ONE_SHOT_SERVER = """
import http.server, json, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        print(json.dumps([self.path, self.headers["X-Report-Key"], json.loads(body)]), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.handle_request()
"""


def test_crash_reports_are_posted_to_the_configured_endpoint_and_not_without_one():
    import json

    server = subprocess.Popen([sys.executable, "-c", ONE_SHOT_SERVER], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        assert _vyr_testing.send_crash_report("", "never sent") is False
        assert _vyr_testing.send_crash_report(f"http://pk@127.0.0.1:{port}/9", "init failed") is True
        path, key, event = json.loads(server.stdout.readline())
    finally:
        server.kill()
        server.wait(timeout=10)
    assert path == "/api/9/events/" and key == "pk"
    assert event["message"] == "init failed" and event["release"] == "vyr_utils@test"
