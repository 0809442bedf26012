"""Deep and cyclic input: every source the parser accepts analyses, on any thread and from any
depth of Python code; a tree deeper than the native stack raises RecursionError; a cyclic
hand-made tree ends promptly; Ctrl-C ends a long call."""

from __future__ import annotations

import ast
import gc
import subprocess
import sys

import _vyr_testing
import pytest

import vyr_utils

# Above the deepest chain any supported parser accepts (about 10,000 on 3.13).
CAP = 12_000


def alternating(n: int) -> str:
    """n conditional expressions whose branches alternate between an int and a str."""
    return " if c else ".join("1" if i % 2 == 0 else "''" for i in range(n + 1))


# An expression nested n deep, by kind of chain.
CHAINS = {
    "sum": lambda n: "1" + " + 1" * n,
    "unary": lambda n: "-" * n + "1",
    "conditional": alternating,
    "call": lambda n: "g" + "()" * n,
    "subscript": lambda n: "a" + "[0]" * n,
}

# Where the chain stands, and the record of the document it must reach.
PLACES = {
    "constant": ("X = {}\n", lambda d: d["constants"]["X"]),
    "annotated constant": ("X: bytes = {}\n", lambda d: d["constants"]["X"]),
    "class attribute": ("class C:\n    x = {}\n", lambda d: d["classes"]["C"]),
    "default": ("def f(a={}):\n    pass\n", lambda d: d["functions"]["f"]),
    "annotation": ("def f(a: {0}) -> {0}:\n    pass\n", lambda d: d["functions"]["f"]),
    "function body": ("def f():\n    return {}\n", lambda d: d["functions"]["f"]),
}


def parses(source: str) -> bool:
    try:
        ast.parse(source)
    except (SyntaxError, RecursionError, MemoryError):
        return False
    return True


def deepest_accepted(source_of) -> int:
    """The largest n up to CAP for which ast.parse accepts source_of(n), by bisection."""
    if parses(source_of(CAP)):
        return CAP
    low, high = 1, CAP
    assert parses(source_of(low))
    while high - low > 1:
        middle = (low + high) // 2
        if parses(source_of(middle)):
            low = middle
        else:
            high = middle
    return low


def analyse_the_deepest_source(kind: str, place: str) -> tuple[int, dict]:
    """Finds the deepest chain of `kind` at `place` that the parser accepts here and analyses
    it. The analysis calls the parser through one more frame than the test does, which may
    cost the parser a few levels: the depth steps down until the analysis's own parse accepts."""
    template, _ = PLACES[place]
    source_of = lambda n: template.format(CHAINS[kind](n))  # noqa: E731
    depth = deepest_accepted(source_of)
    for n in range(depth, max(depth - 16, 0), -1):
        document = vyr_utils.analyze_python_code(source_of(n), None)
        if not document.get("error", "").startswith("Parse error: "):
            return n, document
    raise AssertionError(f"the analysis could not parse what ast.parse accepted ({depth} deep)")


@pytest.mark.parametrize("place", list(PLACES))
@pytest.mark.parametrize("kind", list(CHAINS))
def test_the_deepest_source_the_parser_accepts_analyses(kind, place, call_context):
    depth, document = call_context(analyse_the_deepest_source, kind, place)
    assert depth > 1_000
    assert document["success"] is True, document.get("error")
    record = PLACES[place][1](document)
    if place == "function body" and kind == "call":
        assert len(record["function_calls"]) == depth
    if place == "function body" and kind == "conditional":
        assert record["complexity"]["cyclomatic"] == depth + 1
    if place == "constant" and kind == "conditional":
        assert record["type"].count("Union[") == depth
    if place == "annotated constant" and kind == "conditional":
        assert record["type_compatible"] is False


# --- deeper than the native stack ------------------------------------------------------------

MILLION = 1_000_000


def build(depth: int, wrap, leaf: ast.AST) -> ast.AST:
    # Building a million nodes with the collector running would traverse them again and again.
    gc.disable()
    try:
        node = leaf
        for _ in range(depth):
            node = wrap(node)
        return node
    finally:
        gc.enable()


def name(text: str = "x") -> ast.Name:
    return ast.Name(id=text, ctx=ast.Load())


def function(body: list[ast.stmt], decorators: list[ast.expr] = ()) -> ast.FunctionDef:
    node = ast.parse("def f(request): pass").body[0]
    node.body = body
    node.decorator_list = list(decorators)
    return node


def analysed(tree_body, parser_replaced):
    tree = ast.Module(body=tree_body, type_ignores=[])
    with parser_replaced(lambda *args, **kwargs: tree):
        return vyr_utils.analyze_python_code("", None)


def assigned(value: ast.expr) -> list[ast.stmt]:
    return [ast.Assign(targets=[ast.Name(id="X", ctx=ast.Store())], value=value, lineno=1)]


# A chain a million deep, by the node kind it repeats.
DEEP_CHAINS = {
    "unary": lambda: build(MILLION, lambda n: ast.UnaryOp(op=ast.USub(), operand=n), ast.Constant(value=1)),
    "list": lambda: build(MILLION, lambda n: ast.List(elts=[n], ctx=ast.Load()), ast.Constant(value=1)),
    "subscript": lambda: build(MILLION, lambda n: ast.Subscript(value=name("List"), slice=n, ctx=ast.Load()), name()),
    "if": lambda: build(MILLION, lambda n: ast.If(test=name(), body=[n], orelse=[]), ast.Return(value=name())),
}

# (chain, walker, module body that puts the chain where the walker meets it)
DEEP_MODULES = [
    ("unary", "inferred type", assigned),
    ("unary", "expression walk", lambda c: [function([ast.Return(value=c, lineno=2)])]),
    ("unary", "yield search", lambda c: [function([ast.For(target=name(), iter=c, body=[ast.Pass()], orelse=[])])]),
    ("list", "literal value", assigned),
    ("subscript", "annotation",
     lambda c: [ast.AnnAssign(target=ast.Name(id="X", ctx=ast.Store()), annotation=c, value=None, simple=1, lineno=1)]),
    ("if", "statement walk", lambda c: [function([c])]),
]


@pytest.fixture(scope="module")
def deep_chain():
    """The chain of a kind, built once; only the latest one is kept (each takes some 300 MB)."""
    held: dict[str, ast.AST] = {}

    def get(kind: str) -> ast.AST:
        if kind not in held:
            held.clear()
            held[kind] = DEEP_CHAINS[kind]()
        return held[kind]

    yield get
    held.clear()


@pytest.mark.parametrize("kind, walker, module_body", DEEP_MODULES, ids=[walker for _, walker, _ in DEEP_MODULES])
def test_a_tree_a_million_deep_raises_recursion_error(kind, walker, module_body, deep_chain, parser_replaced):
    with pytest.raises(RecursionError, match="native stack"):
        analysed(module_body(deep_chain(kind)), parser_replaced)
    assert vyr_utils.analyze_python_code("X = 1\n", None)["success"] is True


def test_blocks_a_million_deep_raise_recursion_error_in_the_framework_detectors(deep_chain):
    decorators = ast.parse("@app.get('/')\n@app.route('/')\n@api_view\ndef f(): pass").body[0].decorator_list
    module = ast.Module(body=[function([deep_chain("if")], decorators)], type_ignores=[])
    for stage in ("fastapi", "flask", "django"):
        with pytest.raises(RecursionError, match="native stack"):
            _vyr_testing.run_stage(stage, module)


# --- cyclic trees ----------------------------------------------------------------------------

# Each case parses a snippet, closes a cycle in its tree and analyses it; a child process, so
# that a walk that never ends fails the test instead of hanging it.
CYCLE_SCRIPT = r'''
import ast, sys, time, vyr_utils

def first(tree, kind):
    return next(node for node in ast.walk(tree) if type(node).__name__ == kind)

def close(tree, kind, field):
    node = first(tree, kind)
    value = getattr(node, field)
    if isinstance(value, list):
        value.append(node)          # a body that holds its own statement
    elif isinstance(value, ast.Attribute) and field == "func":
        value.value = value         # a callee chain that returns to itself
    else:
        setattr(node, field, node)  # a field that points at its own node
    return tree

source, kind, field = sys.argv[1:4]
tree = close(ast.parse(source), kind, field)
ast.parse = lambda *args, **kwargs: tree
started = time.monotonic()
try:
    vyr_utils.analyze_python_code("", None)
    outcome = "document"
except RecursionError:
    outcome = "RecursionError"
print(outcome, time.monotonic() - started)
'''

CYCLES = [
    # the callee name of a body call record
    ("def f():\n    a.b()\n", "Call", "func"),
    # the name of a decorator whose call is its own callee
    ("@d()\ndef f():\n    pass\n", "Call", "func"),
    # a class base whose attribute chain returns to itself
    ("class C(a.b):\n    pass\n", "Attribute", "value"),
    # a with-item whose context call is its own callee
    ("def f():\n    with g():\n        pass\n", "Call", "func"),
    # every other chain the analysis follows
    ("def f():\n    return a.b\n", "Attribute", "value"),
    ("def f():\n    return g()\n", "Call", "func"),
    ("def f():\n    return a[0]\n", "Subscript", "value"),
    ("def f():\n    g(*a)\n", "Starred", "value"),
    ("def f():\n    if x:\n        pass\n", "If", "body"),
    ("def f():\n    while x:\n        pass\n", "While", "orelse"),
    ("def f():\n    try:\n        pass\n    except E:\n        pass\n", "ExceptHandler", "body"),
    ("@app.get('/')\ndef f(request):\n    if x:\n        pass\n", "If", "body"),
    ("def f():\n    raise g()\n", "Call", "func"),
    ("X: a[0] = 1\n", "Subscript", "value"),
    ("X = -1\n", "UnaryOp", "operand"),
    ("X = [1]\n", "List", "elts"),
    ("X: a.b = 1\n", "Attribute", "value"),
    ("def f(a=-1):\n    pass\n", "UnaryOp", "operand"),
    ("import os\nX = os.path\n", "Attribute", "value"),
    ("class C(Base):\n    def m(self):\n        self.x = a.b\n", "Attribute", "value"),
]


@pytest.mark.parametrize("source, kind, field", CYCLES)
def test_a_cyclic_tree_ends_promptly(source, kind, field):
    result = subprocess.run([sys.executable, "-c", CYCLE_SCRIPT, source, kind, field],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    outcome, seconds = result.stdout.split()
    assert outcome in ("document", "RecursionError")
    # A second is the aim on an idle machine; the margin is for a busy one.
    assert float(seconds) < 5


# --- Ctrl-C ------------------------------------------------------------------------------------

# A long walk over a big hand-made tree; an alarm set once the parse has returned goes to the
# handler Ctrl-C uses. The last statement notes when the walk reaches it, without running
# Python code (which would handle the pending signal itself): a walk cut short never does. A
# child process, so that a KeyboardInterrupt that escapes ends that process, not the tests.
CTRL_C_SCRIPT = r"""
import ast, signal, vyr_utils
reached = []

class LastStatement:
    __class__ = property(reached.append)

function = ast.parse("def f(x):\n    return g(x) + h(x) * 2\n").body[0]
tree = ast.Module(body=[function] * 200_000 + [LastStatement()], type_ignores=[])

def parse(*args, **kwargs):
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    return tree

ast.parse = parse
signal.signal(signal.SIGALRM, signal.default_int_handler)
try:
    vyr_utils.analyze_python_code("", None)
    print("completed", reached)
except KeyboardInterrupt:
    print("KeyboardInterrupt", reached)
"""


def test_ctrl_c_during_the_walk_raises_keyboard_interrupt():
    result = subprocess.run([sys.executable, "-c", CTRL_C_SCRIPT], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["KeyboardInterrupt", "[]"]
