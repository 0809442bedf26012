"""Docstrings, decorator entries, docstring parity and the function type summary."""

from __future__ import annotations

import textwrap

import pytest

import _vyr_testing
import vyr_utils

MISSING = object()


@pytest.fixture
def function(analyze):
    def run(source: str) -> dict:
        (record,) = analyze(textwrap.dedent(source))["functions"].values()
        return record

    return run


# --- docstrings ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("body", "docstring"),
    [
        ("'''Text.'''\n    return 1", "Text."),
        ("x = 'Text.'", None),
        ("42", 42),
        ("b'raw'", b"raw"),
        ("f'{x}'", None),  # an f-string is not a constant
        ("pass\n    'late'", None),
    ],
)
def test_docstring_rule(function, body, docstring):
    record = function(f"def f():\n    {body}\n")
    assert record["docstring"] == docstring
    assert type(record["docstring"]) is type(docstring)
    if docstring is None:
        assert record["docstring_parity"] == {"has_docstring": False}


def test_non_string_docstring_searches_empty_text(function):
    parity = function("def f(value):\n    42\n")["docstring_parity"]
    assert parity["has_docstring"] is True
    assert (parity["documented_params"], parity["actual_params"]) == (0, 1)
    assert parity["has_return_doc"] is False and parity["has_raises_doc"] is False


# --- decorators -------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("decorator", "entry"),
    [
        ("property", {"name": "property", "is_builtin": True, "has_args": False}),
        ("abc.abstractmethod", {"name": "abstractmethod", "is_builtin": True, "has_args": False}),
        (
            "app.route('/users', methods=['GET'])",
            {"name": "route", "is_builtin": False, "has_args": True, "num_args": 1, "num_kwargs": 1},
        ),
        (
            "functools.lru_cache()",
            {"name": "lru_cache", "is_builtin": True, "has_args": True, "num_args": 0, "num_kwargs": 0},
        ),
        ("get_app().route", {"name": "route", "is_builtin": False, "has_args": False}),
        ("a.b(1)(2, 3)", {"name": "b", "is_builtin": False, "has_args": True, "num_args": 2, "num_kwargs": 0}),
        ("deco(*args, **options)", {"name": "deco", "is_builtin": False, "has_args": True, "num_args": 1, "num_kwargs": 1}),
        ("registry[0]", {"name": "<Subscript>", "is_builtin": False, "has_args": False}),
        ("(lambda f: f)", {"name": "<Lambda>", "is_builtin": False, "has_args": False}),
        ("a if b else c", {"name": "<IfExp>", "is_builtin": False, "has_args": False}),
        ("Property", {"name": "Property", "is_builtin": False, "has_args": False}),
        ("(d := deco)", {"name": "<NamedExpr>", "is_builtin": False, "has_args": False}),
        ("'text'", {"name": "<Constant>", "is_builtin": False, "has_args": False}),
        ("-x", {"name": "<UnaryOp>", "is_builtin": False, "has_args": False}),
        ("a or b", {"name": "<BoolOp>", "is_builtin": False, "has_args": False}),
        # a call names what it calls, whatever kind of expression that is
        (
            "plugins['x'](1, key=2)",
            {"name": "<Subscript>", "is_builtin": False, "has_args": True, "num_args": 1, "num_kwargs": 1},
        ),
        ("(lambda f: f)()", {"name": "<Lambda>", "is_builtin": False, "has_args": True, "num_args": 0, "num_kwargs": 0}),
        ("wraps()()()", {"name": "wraps", "is_builtin": True, "has_args": True, "num_args": 0, "num_kwargs": 0}),
    ],
)
def test_decorator_entry(function, decorator, entry):
    record = function(f"@{decorator}\ndef f():\n    pass\n")
    assert record["decorators"] == [entry]
    assert list(record["decorators"][0]) == list(entry)


@pytest.mark.parametrize(
    ("decorator", "name", "has_args"),
    [
        ("a" + "()" * 900, "a", True),
        ("a" + ".b" * 900, "b", False),
        ("+".join(["a"] * 900), "<BinOp>", False),
    ],
)
def test_deep_decorator_expressions(decorator, name, has_args):
    source = f"@{decorator}\ndef f():\n    pass\n"
    try:
        document = vyr_utils.analyze_python_code(source, None)
    except RecursionError:
        return
    if not document["success"]:  # the parser's own nesting limit
        assert "RecursionError" in document["error"]
        return
    (entry,) = document["functions"]["f"]["decorators"]
    assert (entry["name"], entry["has_args"]) == (name, has_args)


def test_decorators_keep_their_order(function):
    record = function("@staticmethod\n@app.get('/')\n@wraps(g)\ndef f():\n    pass\n")
    assert [d["name"] for d in record["decorators"]] == ["staticmethod", "get", "wraps"]


# --- docstring parity -----------------------------------------------------------------------


def test_parity_score_all_matching(function):
    parity = function(
        '''
        def f():
            """Do the thing."""
            print("hi")
        '''
    )["docstring_parity"]
    assert parity == {
        "has_docstring": True,
        "documented_params": 0,
        "actual_params": 0,
        "param_parity": True,
        "has_return_doc": False,
        "has_actual_return": False,
        "return_parity": True,
        "has_raises_doc": False,
        "has_actual_raises": False,
        "raises_parity": True,
        "overall_parity_score": 1.0,
    }


def test_parity_score_half(function):
    parity = function(
        '''
        def f(value, other):
            """Compute.

            Args:
                value: the input
            """
            return value
        '''
    )["docstring_parity"]
    assert (parity["documented_params"], parity["actual_params"], parity["param_parity"]) == (1, 2, False)
    assert (parity["has_return_doc"], parity["has_actual_return"], parity["return_parity"]) == (False, True, False)
    assert parity["raises_parity"] is True
    assert parity["overall_parity_score"] == 0.5


def test_parity_of_raises(function):
    parity = function(
        '''
        def f(x):
            """Check x.

            Raises ValueError when x is negative; returns nothing useful.
            """
            if x < 0:
                raise ValueError("negative")
        '''
    )["docstring_parity"]
    assert (parity["has_raises_doc"], parity["has_actual_raises"], parity["raises_parity"]) == (True, True, True)
    assert (parity["has_return_doc"], parity["has_actual_return"]) == (True, False)
    assert parity["overall_parity_score"] == pytest.approx((1.0 + 0.0 + 1.0) / 3)


@pytest.mark.parametrize(
    ("signature", "docstring", "documented"),
    [
        ("(value)", "value: the input", 1),
        ("(value)", "VALUE: the input", 1),  # the docstring is lowered
        ("(Value)", "Value: the input", 0),  # the name is not
        ("(value)", ":param value", 1),
        ("(value)", "the arg value", 1),
        ("(value)", "the values", 0),
        ("(value)", "value", 0),  # nothing after the name
        ("(value)", "values value:", 1),  # a later occurrence decides
        ("(value)", "param value", 1),
        ("(value)", "argvalue", 0),
        ("(a, /, *rest, key, **extra)", "a: x, rest: y, key: z, extra: w", 4),
        ("(*, key)", "kw_key: z", 1),
        # the kind markers are taken out of the whole key, also out of the name itself
        ("(pos_x)", "x: the value", 1),
        ("(*, kw_x)", "x: the value", 1),
        ("(pos_x)", "the x-axis", 0),
        ("(état)", "ÉTAT: the state", 1),  # full Unicode lowering
        ("(i̇d)", "İD: the id", 1),  # a letter that lowers to two code points
        ("(value)", "\ud800 VALUE: the input", 1),  # a lone surrogate from an escape
        ("(value, other)", "value: \udcff other \ud83d", 2),
        ("(value)", "\udc80", 0),
    ],
)
def test_documented_parameters(function, signature, docstring, documented):
    parity = function(f"def f{signature}:\n    {docstring!r}\n")["docstring_parity"]
    assert parity["documented_params"] == documented


@pytest.mark.parametrize(
    ("docstring", "return_doc", "raises_doc"),
    [
        ("\ud800 RETURNS the value", True, False),
        ("Ünïcode \udfff RAISES KeyError", False, True),
        ("\ud800\udc00 yields lines", True, False),
        ("ΣΑΣ \ud800", False, False),
    ],
)
def test_parity_searches_survive_lone_surrogates(function, docstring, return_doc, raises_doc):
    record = function(f"def f():\n    {docstring!r}\n")
    assert record["docstring"] == docstring
    parity = record["docstring_parity"]
    assert (parity["has_return_doc"], parity["has_raises_doc"]) == (return_doc, raises_doc)


# --- type summary -------------------------------------------------------------------------

SUMMARY_KEYS = [
    "uses_generics", "uses_unions", "uses_literals", "uses_protocols", "uses_callables",
    "max_type_nesting_depth", "total_type_parameters", "type_mismatches", "mutable_defaults",
    "type_sophistication_score", "type_quality_score", "type_quality_issues",
]


def test_type_summary_of_plain_function(function):
    summary = function("def f(a, b):\n    pass\n")["type_summary"]
    assert list(summary) == SUMMARY_KEYS
    assert summary == dict.fromkeys(SUMMARY_KEYS[:5], False) | dict.fromkeys(SUMMARY_KEYS[5:], 0) | {
        "type_quality_score": 100
    }


@pytest.mark.parametrize(
    ("signature", "issues", "score"),
    [
        ("(a=[], b={}, c=set(), d: int = 'x')", 4, 60),
        ("(a: int = 1, b: str = 'x', c=())", 0, 100),
        ("(" + ", ".join(f"p{i}=[]" for i in range(10)) + ", q: int = 'x')", 11, 0),
        ("(*, a: int = 'x', b=[])", 2, 80),
    ],
)
def test_type_quality(function, signature, issues, score):
    summary = function(f"def f{signature}:\n    pass\n")["type_summary"]
    assert summary["type_quality_issues"] == issues
    assert summary["type_mismatches"] + summary["mutable_defaults"] == issues
    assert summary["type_quality_score"] == score


def test_type_sophistication(function):
    record = function(
        """
        def f(a: Optional[int], b: Callable[[int], str], *, c: Protocol[T]) -> Union[int, str]:
            pass
        """
    )
    summary = record["type_summary"]
    # the return type gives generics and unions, depth 1 and 2 parameters; a adds depth 1 and
    # 1 parameter, b adds callables, depth 2 and 2 parameters; the keyword-only c carries only
    # its type string, so its protocol does not count
    assert (summary["uses_generics"], summary["uses_unions"], summary["uses_callables"]) == (True, True, True)
    assert (summary["uses_literals"], summary["uses_protocols"]) == (False, False)
    assert (summary["max_type_nesting_depth"], summary["total_type_parameters"]) == (2, 5)
    assert summary["type_sophistication_score"] == 2 + 2 + 1 + 2 + 5 // 2


# --- tolerant reads of the records the summaries are computed from --------------------------


def test_type_summary_of_an_entry_without_flags():
    # depth 2 and 3 type parameters, every flag false: 2 + 3 // 2
    summary = _vyr_testing.type_summary(None, {"a": {"type_nesting_depth": 2, "type_parameter_count": 3}})
    assert summary["type_sophistication_score"] == 3
    assert (summary["max_type_nesting_depth"], summary["total_type_parameters"]) == (2, 3)


@pytest.mark.parametrize(
    ("return_analysis", "parameters", "expected"),
    [
        # a compatibility value that is not a boolean counts as compatible; a missing one too
        (None, {"a": {"default_type_compatible": 0}, "b": {"default_type_compatible": None}, "c": {}}, (0, 0, 100)),
        (None, {"a": {"default_type_compatible": False, "default_is_mutable": True}}, (1, 1, 80)),
        # entries and parameter values of other types are skipped
        (None, {"a": [], "b": None, 3: {"default_is_mutable": True}}, (0, 1, 90)),
        (None, ["not", "a", "dict"], (0, 0, 100)),
        ({"is_generic": 1, "nesting_depth": -4, "parameter_count": 2**40}, {}, (0, 0, 100)),
    ],
)
def test_type_summary_tolerates_odd_values(return_analysis, parameters, expected):
    summary = _vyr_testing.type_summary(return_analysis, parameters)
    assert (summary["type_mismatches"], summary["mutable_defaults"], summary["type_quality_score"]) == expected
    assert summary["uses_generics"] is False  # 1 is not a boolean
    assert summary["max_type_nesting_depth"] >= 0


def test_return_type_analysis_feeds_the_summary():
    summary = _vyr_testing.type_summary(
        {"is_generic": True, "is_protocol": True, "nesting_depth": 3, "parameter_count": 4},
        {"a": {"is_callable": True, "type_nesting_depth": 1, "type_parameter_count": 1}},
    )
    assert (summary["uses_generics"], summary["uses_protocols"], summary["uses_callables"]) == (True, True, True)
    assert (summary["max_type_nesting_depth"], summary["total_type_parameters"]) == (3, 5)
    assert summary["type_sophistication_score"] == 3 + 2 + 3 + 2 + 5 // 2


@pytest.mark.parametrize(
    ("body_analysis", "actual_return", "actual_raises"),
    [
        ({"returns": {"has_explicit_return": True}, "exceptions": {"raises_ValueError": 1}}, True, True),
        ({"returns": {"has_explicit_return": 1}, "exceptions": {"handles_x": 1, 7: 1}}, False, False),
        ({"returns": [], "exceptions": ["raises_x"]}, False, False),
        ({"exceptions": {"\ud800": 1, "raises_\udc00": 1}}, False, True),
        ({}, False, False),
    ],
)
def test_docstring_parity_reads_the_body_analysis_tolerantly(body_analysis, actual_return, actual_raises):
    parity = _vyr_testing.docstring_parity("Text.", {}, body_analysis)
    assert (parity["has_actual_return"], parity["has_actual_raises"]) == (actual_return, actual_raises)


@pytest.mark.parametrize(
    ("docstring", "parameters", "counts"),
    [
        ("a: x", ["a"], (0, 0)),  # parameters that are not a dictionary count nothing
        ("a: x", {"a": {}, 3: {}, "b": {}}, (1, 3)),  # keys that are not str are not searched
        ("a: x", None, (0, 0)),
        # a key that is all marker leaves an empty name, found before any colon or space
        ("ab: x", {"*": {}}, (1, 1)),
        ("ab", {"**": {}}, (0, 1)),
        ("the param ", {"*": {}}, (1, 1)),
    ],
)
def test_docstring_parity_counts_parameters_tolerantly(docstring, parameters, counts):
    parity = _vyr_testing.docstring_parity(docstring, parameters, {})
    assert (parity["documented_params"], parity["actual_params"]) == counts
    assert parity["overall_parity_score"] == pytest.approx(
        ((counts[0] / counts[1] if counts[1] else 1.0) + 1.0 + 1.0) / 3
    )
