"""Function and method records: key order, presence rules, generator flags, the method
variant and the detector stage frame."""

from __future__ import annotations

import ast
import textwrap

import pytest

import _vyr_testing

HEAD = ["name", "line_number", "docstring", "is_async", "decorators", "parameters"]
RETURN_KEYS = [
    "return_type", "return_type_analysis", "return_is_optional", "return_base_type",
    "return_is_generic", "return_is_union", "return_is_literal", "return_is_protocol",
    "return_is_callable",
]
BODY_KEYS = [
    "exceptions", "control_flow", "comprehensions", "context_managers", "has_yield",
    "returns", "async_info", "complexity", "pattern_matching", "loop_traits",
    "function_calls", "walrus_count", "state_effects", "local_variables", "literals",
    "safety_smells", "type_checks", "logging_calls", "has_recursion", "sloc",
]
STAGE_FLAGS = [
    "is_flask", "is_fastapi", "is_sanic", "is_django", "is_database", "is_job", "is_email",
    "is_tornado", "is_pyramid", "is_tensorflow", "is_pytorch", "is_sklearn",
    "is_transformers", "is_mltracking",
]


def function_body_keys() -> list[str]:
    keys = list(BODY_KEYS)
    keys.insert(keys.index("has_yield") + 1, "is_async_generator")
    return keys


def only_function(document: dict) -> dict:
    (record,) = document["functions"].values()
    return record


def function_node(source: str) -> ast.AST:
    (node,) = ast.parse(textwrap.dedent(source)).body
    return node


def method(source: str) -> tuple[dict, dict, dict]:
    return _vyr_testing.analyze_method(function_node(source))


@pytest.mark.parametrize(
    ("annotation", "return_keys"),
    [
        ("", []),
        (" -> int", [k for k in RETURN_KEYS if k != "return_base_type"]),
        (" -> Optional[int]", RETURN_KEYS),
    ],
)
def test_function_record_key_order(analyze, annotation, return_keys):
    record = only_function(analyze(f"def f(a){annotation}:\n    return a\n"))
    expected = HEAD + return_keys + function_body_keys() + ["docstring_parity", "type_summary"] + STAGE_FLAGS
    assert list(record) == expected


def test_head_values_and_return_annotation(analyze):
    record = only_function(
        analyze(
            """
            x = 1

            async def fetch(a) -> Optional[int]:
                '''Fetch.'''
            """
        )
    )
    assert record["name"] == "fetch"
    assert record["line_number"] == 4
    assert record["docstring"] == "Fetch."
    assert record["is_async"] is True
    assert record["return_type"] == "Optional[int]"
    assert record["return_is_optional"] is True
    assert record["return_base_type"] == "int"
    assert record["return_is_generic"] is True
    assert record["return_type_analysis"]["is_optional"] is True


def test_stage_flags_follow_the_type_summary_in_stage_order(analyze):
    record = only_function(analyze("def compute(a, b):\n    return a + b\n"))
    keys = list(record)
    assert keys[keys.index("type_summary") + 1 :] == STAGE_FLAGS
    assert all(record[flag] is False for flag in STAGE_FLAGS)


@pytest.mark.parametrize(
    ("source", "fired", "infos"),
    [
        # stage 3 writes the route record, stage 9 rewrites is_sanic as false
        ("@app.get('/')\ndef users():\n    pass\n", ["is_fastapi"], ["fastapi_info", "sanic_info"]),
        ("def get_user():\n    pass\n", ["is_database"], ["database_info"]),
        ("def run():\n    pass\n", ["is_job"], ["job_info"]),
        ("def send_email():\n    pass\n", ["is_email"], ["email_info"]),
    ],
)
def test_real_stages_write_info_before_flag(analyze, source, fired, infos):
    record = only_function(analyze(source))
    keys = list(record)
    tail = keys[keys.index("type_summary") + 1 :]
    assert [k for k in tail if not k.endswith("_info")] == STAGE_FLAGS
    assert [k for k in tail if k.endswith("_info")] == infos
    for info in infos:
        assert tail.index(info) + 1 == tail.index("is_" + info[: -len("_info")])
    assert [flag for flag in STAGE_FLAGS if record[flag]] == fired


def test_stage_table_keys_in_order():
    rows = _vyr_testing.detector_stage_keys()
    flags = [flag for _, flag in rows]
    assert flags[:8] == STAGE_FLAGS[:8] and flags[8] == "is_sanic" and flags[9:] == STAGE_FLAGS[8:]
    assert all(info == flag[3:] + "_info" for info, flag in rows)
    assert rows[2] == rows[8] == ("sanic_info", "is_sanic")


def test_later_function_replaces_earlier_at_first_position(analyze):
    document = analyze(
        """
        def f():
            return 1

        def g():
            pass

        def f(x):
            pass
        """
    )
    assert list(document["functions"]) == ["f", "g"]
    assert document["functions"]["f"]["line_number"] == 8
    assert list(document["functions"]["f"]["parameters"]) == ["x"]


def test_only_top_level_functions_are_recorded(analyze):
    document = analyze(
        """
        def outer():
            def inner():
                pass

        if True:
            def hidden():
                pass
        """
    )
    assert list(document["functions"]) == ["outer"]


@pytest.mark.parametrize(
    ("source", "has_yield", "async_generator"),
    [
        ("def f():\n    yield 1\n", True, False),
        ("async def f():\n    yield 1\n", True, True),
        ("async def f():\n    return 1\n", False, False),
        ("def f():\n    return 1\n", False, False),
        # a yield inside an expression still makes a generator
        ("async def f():\n    x = yield\n", True, True),
        ("def f(s):\n    data = yield from s\n", True, False),
    ],
)
def test_generator_flags(analyze, source, has_yield, async_generator):
    record = only_function(analyze(source))
    assert record["has_yield"] is has_yield
    assert record["is_async_generator"] is async_generator


# --- the method variant -----------------------------------------------------------------


@pytest.mark.parametrize(
    ("annotation", "return_keys"),
    [
        ("", []),
        (" -> int", [k for k in RETURN_KEYS if k != "return_base_type"]),
        (" -> Optional[int]", RETURN_KEYS),
    ],
)
def test_method_record_return_keys(annotation, return_keys):
    record = method(f"def m(self){annotation}:\n    return 1\n")[0]["m"]
    head = ["name", "line_number", "docstring", "is_async", "decorators", "method_type", "is_property", "parameters"]
    assert list(record) == head + return_keys + BODY_KEYS
    if "return_base_type" in return_keys:
        assert (record["return_type"], record["return_base_type"]) == ("Optional[int]", "int")


def test_method_record_key_order_and_parameters():
    methods, constructor, attributes = method(
        """
        async def load(self, key: Optional[str], count, *rest, flag=True, **extra) -> int:
            yield key
        """
    )
    record = methods["load"]
    expected = (
        ["name", "line_number", "docstring", "is_async", "decorators", "method_type", "is_property", "parameters"]
        + [k for k in RETURN_KEYS if k != "return_base_type"]
        + BODY_KEYS
    )
    assert list(record) == expected
    assert record["has_yield"] is True
    assert list(record["parameters"]) == ["key", "count"]
    key = record["parameters"]["key"]
    assert list(key) == [
        "name", "position", "type", "type_analysis", "is_optional", "base_type", "is_generic",
        "is_union", "is_literal", "is_protocol", "is_callable", "type_nesting_depth",
        "type_parameter_count",
    ]
    assert (key["position"], key["base_type"]) == (1, "str")
    assert record["parameters"]["count"] == {"name": "count", "position": 2}
    assert constructor == {} and attributes == {}


@pytest.mark.parametrize(
    ("signature", "listed"),
    [
        ("(self, a)", {"a": 1}),
        ("(cls, a)", {"a": 1}),
        ("(other, a)", {"other": 0, "a": 1}),
        ("(a, self)", {"a": 0, "self": 1}),
        ("(self, /, a)", {"a": 0}),  # positional-only ones are not listed at all
        ("()", {}),
    ],
)
def test_method_parameters_skip_only_a_leading_self_or_cls(signature, listed):
    methods, _, _ = method(f"def m{signature}:\n    pass\n")
    assert {name: entry["position"] for name, entry in methods["m"]["parameters"].items()} == listed


@pytest.mark.parametrize(
    ("decorators", "method_type", "is_property"),
    [
        ([], "instance", False),
        (["staticmethod"], "static", False),
        (["classmethod"], "class", False),
        (["staticmethod", "classmethod"], "class", False),
        (["classmethod", "staticmethod"], "static", False),
        (["property"], "instance", True),
        (["name.setter", "functools.cached_property"], "instance", False),
        (["abc.abstractmethod", "builtins.property"], "instance", True),
        (["registry[0]", "(lambda f: f)", "staticmethod()"], "static", False),
    ],
)
def test_method_type_and_property(decorators, method_type, is_property):
    source = "".join(f"@{d}\n" for d in decorators) + "def m(self):\n    pass\n"
    record = method(source)[0]["m"]
    other_kinds = {"registry[0]": "<Subscript>", "(lambda f: f)": "<Lambda>", "staticmethod()": "staticmethod"}
    assert record["decorators"] == [other_kinds.get(d, d.rsplit(".", 1)[-1]) for d in decorators]
    assert (record["method_type"], record["is_property"]) == (method_type, is_property)


def test_init_feeds_constructor_and_instance_attributes():
    methods, constructor, attributes = method(
        """
        def __init__(self, size: int, name="x"):
            self.size = size
            self.items = []
            other.ignored = 1
            self.a.b = 2
            self.label: str = name
            self.size = 10
            self.left = self.right = 0
        """
    )
    assert constructor["parameters"] is methods["__init__"]["parameters"]
    assert list(constructor["parameters"]) == ["size", "name"]
    assert list(attributes) == ["size", "items", "left", "right"]
    size = attributes["size"]
    assert list(size) == [
        "name", "value", "type", "type_analysis", "is_generic", "is_union", "is_literal",
        "is_protocol", "is_callable", "line_number",
    ]
    # the later assignment wins
    assert (size["value"], size["type"], size["line_number"]) == (10, "int", 8)
    assert (attributes["items"]["value"], attributes["items"]["type"]) == ([], "list")
    assert attributes["left"]["line_number"] == attributes["right"]["line_number"] == 9


@pytest.mark.parametrize(
    "statement",
    [
        "self.a, self.b = 1, 2",  # a tuple target is not an attribute
        "self.items[0] = 1",
        "cls.a = 1",
        "self.a += 1",
        "self.a: int = 1",
        "if x:\n        self.a = 1",  # nested blocks are not entered
        "other().a = 1",
    ],
)
def test_init_records_only_plain_self_attribute_assignments(statement):
    methods, constructor, attributes = method(f"def __init__(self):\n    {statement}\n")
    assert attributes == {}
    # the constructor gets the parameters dictionary even when it is empty
    assert constructor == {"parameters": {}}
    assert constructor["parameters"] is methods["__init__"]["parameters"]


def test_other_methods_leave_constructor_alone():
    _, constructor, attributes = method("def setup(self, a):\n    self.a = a\n")
    assert constructor == {} and attributes == {}


# --- the detector stage frame, over a test stage table -----------------------------------
# stage 1 fires for "fire_*"; stages 2 and 5 share the sanic keys and fire for names
# containing "route" and "handler"; stage 3 has no detector; stage 4 fires for decorated
# functions and reports the facts it saw.

TEST_FLAGS = ["is_first", "is_sanic", "is_idle", "is_facts"]


@pytest.mark.parametrize(
    ("name", "keys", "sanic_stage", "is_sanic"),
    [
        ("plain", TEST_FLAGS, None, False),
        ("fire_away", ["first_info"] + TEST_FLAGS, None, False),
        ("fire_route", ["first_info", "is_first", "sanic_info", "is_sanic", "is_idle", "is_facts"], 2, False),
        ("route_handler", ["is_first", "sanic_info", "is_sanic", "is_idle", "is_facts"], 5, True),
        # the later stage's record goes after the flag the earlier stage already wrote
        ("handler", ["is_first", "is_sanic", "is_idle", "is_facts", "sanic_info"], 5, True),
    ],
)
def test_stage_frame_protocol(name, keys, sanic_stage, is_sanic):
    record = _vyr_testing.run_stage_frame(function_node(f"def {name}():\n    pass\n"))
    assert list(record) == keys
    assert record["is_first"] is name.startswith("fire_")
    assert record["is_idle"] is False and record["is_facts"] is False
    assert record["is_sanic"] is is_sanic
    if sanic_stage is None:
        assert "sanic_info" not in record
    else:
        assert record["sanic_info"] == {"stage": sanic_stage}
    if name.startswith("fire_"):
        assert record["first_info"] == {"stage": 1}


def test_stage_frame_hands_detectors_the_function_facts():
    node = function_node(
        """
        @app.get("/x")
        @login_required
        async def view(request):
            setup()
            self.write(1)
            if x:
                nested()
            return render(request)
        """
    )
    record = _vyr_testing.run_stage_frame(node)
    assert record["is_facts"] is True
    assert record["facts_info"] == {
        "stage": 4,
        "decorators": ["get", "login_required"],
        "calls": ["setup", "self.write", "render"],
        "is_async": True,
    }


def test_method_tolerates_odd_lists_and_raises_on_missing_fields():
    node = function_node("@staticmethod\ndef m(self, x):\n    self.a = 1\n")
    node.decorator_list = None
    node.args.args = ("self", "x")  # not a list: no parameters are listed
    record = _vyr_testing.analyze_method(node)[0]["m"]
    assert (record["decorators"], record["method_type"], record["parameters"]) == ([], "instance", {})

    del node.name
    with pytest.raises(AttributeError):
        _vyr_testing.analyze_method(node)
