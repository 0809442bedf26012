"""Body analysis, expression side: decision points, what the walker descends into, call
records and their classification, logging calls, comprehensions and generator detection."""

from __future__ import annotations

import ast
import inspect
import pathlib
import sysconfig
import textwrap
import types

import pytest

import _vyr_testing


def body_of(source: str) -> dict:
    return _vyr_testing.analyze_body(textwrap.dedent(source))


def body_of_statements(statements: str, name: str = "f") -> dict:
    return body_of(f"def {name}():\n" + textwrap.indent(textwrap.dedent(statements), "    "))


def call_names(statements: str) -> list[str]:
    return [call["name"] for call in body_of_statements(statements)["function_calls"]]


@pytest.mark.parametrize(
    "expression, added",
    [
        ("a and b and c", 2),
        ("a or b", 1),
        ("a if b else c", 1),
        ("(a and b) or (c if d else e)", 1 + 1 + 1),
        ("f(x and y, key=p or q)", 2),
        ("not (a and b)", 1),
        ("[a or b for a in c if d and e]", 1),  # the clause's filters are not walked
    ],
)
def test_expression_decision_points(expression, added):
    assert body_of_statements(f"x = {expression}")["complexity"]["cyclomatic"] == 1 + added


@pytest.mark.parametrize(
    "statements, names",
    [
        # outer call first, then callee, positional arguments, keyword values
        ("a.b(c(d)).e(f(), k=g())", ["unknown.e", "a.b", "c", "f", "g"]),
        ("os.path.join(root, name)", ["os.path.join"]),
        ("get_app().route('/')", ["unknown.route", "get_app"]),
        ("items[0].strip()", ["unknown.strip"]),
        ("x = items[key()][lo():hi()]", ["key"]),  # slices are not walked
        ("x = {k(): v()}", ["v"]),  # dict keys are not walked
        ("x = f'{render(a)!r:>{width()}}'", ["render"]),  # nor format specs
        ("x = -abs(y) + len(z) < max(w)", ["abs", "len", "max"]),
        ("x = (a(), [b()], {c()})", ["a", "b", "c"]),
        ("x = lambda: hidden()", []),
        # a starred argument is not walked; a double-starred one is a keyword, whose value is
        ("x = f(*spread(), **merge())", ["f", "merge"]),
        ("x = await fetch(url)", ["fetch"]),
        ("if (n := size()) > 1:\n    pass", ["size"]),
        ("x = [g(i) for i in source() if keep(i)]", ["g"]),
        ("x = {k: conv(v) for k, v in items()}", []),  # a dict comprehension has no elt
        ("x = yield produce()", []),
        ("x = a.b.c", []),
    ],
)
def test_which_calls_are_recorded_and_their_order(statements, names):
    assert call_names(statements) == names


def test_await_and_walrus_counts():
    result = body_of_statements("x = await a(await b)\nif (y := 1) and (z := 2):\n    pass")
    assert result["async_info"]["await_count"] == 2
    assert result["walrus_count"] == 2
    # The walrus target is not a recorded local.
    assert list(result["local_variables"]) == ["x"]


def test_call_record_keys_in_order():
    record = body_of_statements("x = str(y)")["function_calls"][0]
    assert list(record.items()) == [
        ("name", "str"),
        ("line_number", 2),
        ("inferred_return_type", "str"),
        ("is_type_constructor", True),
        ("constructs_type", "str"),
    ]


@pytest.mark.parametrize(
    "call, extra",
    [
        ("eval(code)", {}),
        ("exec(code)", {}),
        ("isinstance(x, int)", {"is_type_check": True}),
        ("subprocess.run(cmd)", {"is_subprocess": True}),
        ("subprocess.open(cmd)", {"is_subprocess": True}),
        ("logging.info('x')", {"is_logging": True}),
        ("logging.read_config()", {"is_logging": True}),
        ("typing.cast(int, x)", {"is_type_cast": True}),
        ("typing.cast_reader(x)", {"is_type_cast": True}),
        ("process(x)", {"is_recursive": True}),
        ("self.process(x)", {}),
        ("open(path)", {"is_io_operation": True}),
        ("thread.start()", {"is_io_operation": True}),  # "read" inside "thread"
        ("stream.writelines(x)", {"is_io_operation": True}),
        ("str(x)", {"is_type_constructor": True, "constructs_type": "str"}),
        ("tuple(x)", {"is_type_constructor": True, "constructs_type": "tuple"}),
        ("bytes(x)", {}),
        ("Callable(x)", {"is_higher_order": True}),
        ("collections.abc.Callable(x)", {"is_higher_order": True}),
        ("log.info('x')", {}),
    ],
)
def test_call_classification(call, extra):
    record = body_of_statements(call, name="process")["function_calls"][0]
    assert {k: v for k, v in record.items() if k not in ("name", "line_number", "inferred_return_type")} == extra


@pytest.mark.parametrize(
    "function, call, extra, flag",
    [
        # the first rule that matches decides, in the order eval, exec, isinstance,
        # subprocess., logging., typing.cast, recursion, I/O substrings, constructors
        ("eval", "eval(x)", {}, "has_eval"),
        ("isinstance", "isinstance(x, t)", {"is_type_check": True}, None),
        ("read_all", "read_all()", {"is_recursive": True}, "has_recursion"),
        ("str", "str(x)", {"is_recursive": True}, "has_recursion"),
        ("f", "open_file()", {"is_io_operation": True}, None),
        ("f", "reader.int()", {"is_io_operation": True}, None),
    ],
)
def test_classification_precedence(function, call, extra, flag):
    result = body_of_statements(call, name=function)
    record = result["function_calls"][0]
    assert {k: v for k, v in record.items() if k not in ("name", "line_number", "inferred_return_type")} == extra
    if flag == "has_recursion":
        assert result["has_recursion"] is True
    elif flag is not None:
        assert result["safety_smells"][flag] is True
    if flag != "has_recursion":
        assert result["has_recursion"] is False


@pytest.mark.parametrize(
    "call, inferred",
    [
        ("str(x)", "str"),
        ("bytes(x)", "bytes"),
        ("frozenset(x)", "frozenset"),
        ("', '.join(x)", "unknown"),
        ("builtins.int(x)", "unknown"),
        ("Foo()", "unknown"),
    ],
)
def test_inferred_return_type(call, inferred):
    assert body_of_statements(call)["function_calls"][0]["inferred_return_type"] == inferred


def test_smell_accumulators_follow_the_classification():
    result = body_of_statements(
        """
        eval(a)
        exec(b)
        subprocess.check_output(c)
        isinstance(d, int)
        isinstance(e, str)
        typing.cast(int, f)
        open(path).read()
        """
    )
    assert result["safety_smells"] == {
        "has_eval": True,
        "has_exec": True,
        "has_subprocess": True,
        "io_operations": [
            {"operation": "unknown.read", "line_number": 9},
            {"operation": "open", "line_number": 9},
        ],
    }
    assert result["type_checks"] == {"isinstance_count": 2, "assert_count": 0, "typing_cast_count": 1}


def test_a_dotted_callee_name_is_one_str_object_throughout_a_call():
    import vyr_utils

    source = "def f():\n    os.path.join(a)\n    os.path.join(b)\n\ndef g():\n    os.path.join(c)\n    x.y()\n"
    functions = vyr_utils.analyze_python_code(source, None)["functions"]
    names = [call["name"] for name in ("f", "g") for call in functions[name]["function_calls"]]
    assert names == ["os.path.join"] * 3 + ["x.y"]
    assert names[0] is names[1] is names[2]


def test_logging_calls_are_the_same_records_as_in_function_calls():
    result = body_of_statements("helper()\nlogging.warning('a')\nlogging.getLogger(__name__).info('b')")
    calls, logged = result["function_calls"], result["logging_calls"]
    assert [call["name"] for call in calls] == ["helper", "logging.warning", "unknown.info", "logging.getLogger"]
    assert len(logged) == 2
    assert logged[0] is calls[1]
    assert logged[1] is calls[3]


@pytest.mark.parametrize(
    "expression, record",
    [
        (
            "(x for x in a if p if q for y in x)",
            {"type": "generator", "line_number": 2, "if_clauses": 2, "has_if_clause": True, "nesting_depth": 2},
        ),
        (
            "[x for x in a if p for y in x if q if r if s]",
            {"type": "list", "line_number": 2, "if_clauses": 3, "has_if_clause": True, "nesting_depth": 2},
        ),
        ("{k: v for k, v in a}", {"type": "dict", "line_number": 2, "has_if_clause": False, "nesting_depth": 1}),
        ("{x for x in a}", {"type": "set", "line_number": 2, "has_if_clause": False, "nesting_depth": 1}),
    ],
)
def test_comprehension_records(expression, record):
    comprehensions = body_of_statements(f"x = {expression}")["comprehensions"]
    assert [list(c.items()) for c in comprehensions] == [list(record.items())]


def test_comprehensions_nested_in_the_element_are_recorded_outer_first():
    result = body_of_statements("[[y for y in row] for row in grid]\nsum(v for v in w)")
    assert [c["type"] for c in result["comprehensions"]] == ["list", "list", "generator"]


def test_comprehension_forming_a_statement_is_recorded_once():
    assert len(body_of_statements("[print(x) for x in items]")["comprehensions"]) == 1


def compiler_says_generator(source: str) -> bool:
    """Whether the interpreter compiles the first function of `source` as a generator."""
    module = compile(source, "<body>", "exec", dont_inherit=True)
    code = next(c for c in module.co_consts if isinstance(c, types.CodeType))
    return bool(code.co_flags & (inspect.CO_GENERATOR | inspect.CO_ASYNC_GENERATOR))


@pytest.mark.parametrize(
    "statements, has_yield",
    [
        ("yield", True),
        ("yield from source()", True),
        ("x = yield", True),
        ("return (yield value)", True),
        ("data = yield from source()", True),
        ("if (yield):\n    pass", True),
        ("print((yield))", True),
        # yields at places the walker does not visit still make a generator
        ("for x in (yield):\n    pass", True),
        ("for x[(yield)] in a:\n    pass", True),
        ("with (yield) as handle:\n    pass", True),
        ("with a as b[(yield)]:\n    pass", True),
        ("try:\n    pass\nfinally:\n    yield 1", True),
        ("try:\n    pass\nexcept E:\n    pass\nelse:\n    yield 1", True),
        ("try:\n    pass\nexcept (yield):\n    pass", True),
        ("try:\n    pass\nexcept* E:\n    yield", True),
        ("while a:\n    pass\nelse:\n    yield", True),
        ("match v:\n    case 1 if (yield):\n        pass", True),
        ("assert x, (yield)", True),
        ("x: (yield) = 1", True),
        ("x[(yield)] += 1", True),
        ("del x[(yield)]", True),
        ("f(*(yield))", True),
        ("x = {(yield): 1}", True),
        ("x = a[(yield):]", True),
        ("x = f'{a:{(yield)}}'", True),
        ("x = [v for v in (yield)]", True),
        ("raise (yield)", True),
        ("raise E from (yield)", True),
        ("async for a in b:\n    pass\nelse:\n    yield", True),
        ("async with a as b[(yield)]:\n    pass", True),
        ("def inner(a=(yield)):\n    pass", True),
        ("def inner() -> (yield):\n    pass", True),
        ("@(yield)\ndef inner():\n    pass", True),
        ("class Inner((yield)):\n    pass", True),
        ("x = lambda a=(yield): a", True),
        # yields that belong to a nested scope do not
        ("def inner():\n    yield 1", False),
        ("class Inner:\n    def m(self):\n        yield", False),
        ("x = lambda: (yield)", False),
        ("x = [a for a in b if (lambda: (yield))]", False),
        ("return 1", False),
    ],
)
def test_generator_detection(statements, has_yield):
    prefix = "async " if "async" in statements else ""
    source = f"{prefix}def f():\n" + textwrap.indent(statements, "    ") + "\n"
    # The table itself is checked against the interpreter's own view of the function.
    assert compiler_says_generator(source) is has_yield
    assert _vyr_testing.analyze_body(source)["has_yield"] is has_yield


STDLIB = pathlib.Path(sysconfig.get_paths()["stdlib"])
# The module that defines pathlib.Path: pathlib.py, or pathlib/_local.py since pathlib became a
# package in 3.13.
PATHLIB_SOURCE = pathlib.Path(inspect.getsourcefile(pathlib.Path)).relative_to(STDLIB).as_posix()

# Standard-library modules with generator functions and methods among many plain ones.
STDLIB_GENERATOR_MODULES = ["os.py", "tokenize.py", "ast.py", PATHLIB_SOURCE, "difflib.py", "_collections_abc.py",
                            "email/_header_value_parser.py", "importlib/metadata/__init__.py"]


@pytest.mark.parametrize("relative", STDLIB_GENERATOR_MODULES)
def test_generator_detection_agrees_with_the_compiler_on_stdlib_functions(relative):
    path = STDLIB / relative
    tree = ast.parse(path.read_text(encoding="utf-8"))
    functions = []
    for stmt in tree.body:
        if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef)):
            functions.append(stmt)
        elif isinstance(stmt, ast.ClassDef):
            functions += [m for m in stmt.body if isinstance(m, (ast.FunctionDef, ast.AsyncFunctionDef))]
    bodies = _vyr_testing.analyze_module_bodies(tree)
    assert len(bodies) == len(functions)
    mismatches = []
    for function, body in zip(functions, bodies):
        module = compile(ast.Module(body=[function], type_ignores=[]), str(path), "exec", dont_inherit=True)
        code = next(c for c in module.co_consts if isinstance(c, types.CodeType))
        is_generator = bool(code.co_flags & (inspect.CO_GENERATOR | inspect.CO_ASYNC_GENERATOR))
        if body["has_yield"] is not is_generator:
            mismatches.append((function.name, function.lineno))
    assert mismatches == []
    assert any(body["has_yield"] for body in bodies)


def test_deep_expression_within_the_limit_analyses():
    result = body_of_statements("x = " + " + ".join(["f()"] * 300))
    assert len(result["function_calls"]) == 300


def function_returning_a_deep_sum(depth: int) -> ast.FunctionDef:
    expr: ast.expr = ast.Constant(value=1)
    for _ in range(depth):
        expr = ast.BinOp(left=expr, op=ast.Add(), right=ast.Constant(value=1))
    return ast.FunctionDef(name="f", args=ast.arguments(), body=[ast.Return(value=expr)], decorator_list=[])


def test_hand_built_5000_term_sum_analyses(deep_call):
    result = deep_call(_vyr_testing.analyze_body_node, function_returning_a_deep_sum(5_000), "f")
    assert result == body_of_statements("return 1 + 1 + 1")


def test_hand_built_sum_beyond_the_native_stack_raises_recursion_error():
    with pytest.raises(RecursionError):
        _vyr_testing.analyze_body_node(function_returning_a_deep_sum(1_000_000), "f")
    assert body_of_statements("return 1")["returns"]["num_returns"] == 1


def test_deep_callee_chain_is_named_without_recursion():
    func: ast.expr = ast.Name(id="a")
    for _ in range(20_000):
        func = ast.Attribute(value=func, attr="b")
    call = ast.Call(func=func, args=[], keywords=[], lineno=3)
    node = ast.FunctionDef(name="f", args=ast.arguments(), body=[ast.Expr(value=call)], decorator_list=[])
    record = _vyr_testing.analyze_body_node(node, "f")["function_calls"][0]
    assert record["name"] == "a" + ".b" * 20_000
    assert record["line_number"] == 3
