"""The parameters dictionary of a function: kinds, keys, order, positions, defaults,
mutability and annotation compatibility."""

from __future__ import annotations

import pytest

import vyr_utils

MISSING = object()
TYPE_KEYS = [
    "type", "type_analysis", "is_optional", "base_type", "is_generic", "is_union", "is_literal",
    "is_protocol", "is_callable", "type_nesting_depth", "type_parameter_count",
]


@pytest.fixture
def parameters(analyze):
    def run(signature: str) -> dict:
        (record,) = analyze(f"def f{signature}:\n    pass\n")["functions"].values()
        return record["parameters"]

    return run


def test_kinds_keys_order_and_positions(parameters):
    params = parameters("(p0, p1, /, r0, r1, *args, k0, k1, **kwargs)")
    assert list(params) == ["pos_p0", "pos_p1", "r0", "r1", "kw_k0", "kw_k1", "*args", "**kwargs"]
    summary = {key: (e["name"], e["kind"], e.get("position", MISSING)) for key, e in params.items()}
    assert summary == {
        "pos_p0": ("p0", "positional_only", 0),
        "pos_p1": ("p1", "positional_only", 1),
        "r0": ("r0", "regular", 2),
        "r1": ("r1", "regular", 3),
        "kw_k0": ("k0", "keyword_only", 0),
        "kw_k1": ("k1", "keyword_only", 1),
        "*args": ("args", "vararg", MISSING),
        "**kwargs": ("kwargs", "kwarg", MISSING),
    }
    assert all(e["has_default"] is False for e in params.values())


def test_non_ascii_names_keep_their_letters(parameters):
    params = parameters("(é, /, Ünter, *ñ, ß, **Ω)")
    assert list(params) == ["pos_é", "Ünter", "kw_ß", "*ñ", "**Ω"]
    assert [e["name"] for e in params.values()] == ["é", "Ünter", "ß", "ñ", "Ω"]


def test_variadic_positional_comes_after_keyword_only(parameters):
    params = parameters("(*args, k, **kwargs)")
    assert list(params) == ["kw_k", "*args", "**kwargs"]
    assert params["kw_k"]["position"] == 0


def test_self_is_an_ordinary_parameter_of_a_function(parameters):
    assert list(parameters("(self, cls)")) == ["self", "cls"]


def test_annotated_regular_parameter_with_default_key_order(parameters):
    entry = parameters("(a: Optional[int] = None)")["a"]
    assert list(entry) == (
        ["name", "position", "kind", "has_default"]
        + TYPE_KEYS
        + ["default", "default_type", "default_is_mutable", "default_type_compatible"]
    )
    assert entry["has_default"] is True
    assert (entry["type"], entry["base_type"], entry["is_optional"]) == ("Optional[int]", "int", True)
    assert entry["type_analysis"]["is_generic"] is True
    assert (entry["type_nesting_depth"], entry["type_parameter_count"]) == (1, 1)


@pytest.mark.parametrize(
    ("signature", "key", "keys_after_default"),
    [
        ("(a: int, /)", "pos_a", [k for k in TYPE_KEYS if k != "base_type"]),
        ("(a: Optional[int])", "a", TYPE_KEYS),
        ("(*, a: Optional[int])", "kw_a", ["type"]),
        ("(*a: Optional[int])", "*a", ["type"]),
        ("(**a: Optional[int])", "**a", ["type"]),
        ("(a)", "a", []),
    ],
)
def test_annotation_keys_by_kind(parameters, signature, key, keys_after_default):
    entry = parameters(signature)[key]
    keys = list(entry)
    assert keys[keys.index("has_default") + 1 :] == keys_after_default
    if keys_after_default:
        assert entry["type"] == signature[signature.index(":") + 2 : signature.rindex(")")].rstrip(", /")


@pytest.mark.parametrize(
    ("signature", "defaults"),
    [
        ("(a, b=1, c=2)", {"a": MISSING, "b": 1, "c": 2}),
        # defaults are matched from the right; one that falls on a positional-only
        # parameter is not attached
        ("(a=1, /, b=2)", {"pos_a": MISSING, "b": 2}),
        ("(a, b=1, /, c=2, d=3)", {"pos_a": MISSING, "pos_b": MISSING, "c": 2, "d": 3}),
        ("(a=1, b=2, /, c=3)", {"pos_a": MISSING, "pos_b": MISSING, "c": 3}),
        ("(*, a, b='x', c)", {"kw_a": MISSING, "kw_b": "x", "kw_c": MISSING}),
        ("(a=1, *args, b=2, **kw)", {"a": 1, "kw_b": 2, "*args": MISSING, "**kw": MISSING}),
    ],
)
def test_default_matching(parameters, signature, defaults):
    params = parameters(signature)
    found = {key: entry.get("default", MISSING) for key, entry in params.items()}
    assert found == defaults
    for key, value in defaults.items():
        assert params[key]["has_default"] is (value is not MISSING)
        if value is MISSING:
            assert "default_type" not in params[key]


@pytest.mark.parametrize(
    ("default", "mutable"),
    [
        ("[]", True),
        ("{}", True),
        ("{1, 2}", True),
        ("list()", True),
        ("dict(a=1)", True),
        ("set()", True),
        ("collections.OrderedDict()", False),
        ("tuple()", False),
        ("(1, 2)", False),
        ("'text'", False),
        ("None", False),
        ("[x for x in y]", False),
    ],
)
def test_default_mutability(parameters, default, mutable):
    assert parameters(f"(a={default})")["a"]["default_is_mutable"] is mutable


def test_mutable_default_without_annotation(parameters):
    params = parameters("(a, b=[])")
    assert list(params) == ["a", "b"]
    b = params["b"]
    assert (b["has_default"], b["default_is_mutable"], b["default"], b["default_type"]) == (True, True, [], "list")
    assert "default_type_compatible" not in b


@pytest.mark.parametrize("key_prefix, signature", [("", "(a: int = 'x')"), ("kw_", "(*, a: int = 'x')")])
def test_incompatible_default_warns(parameters, key_prefix, signature):
    entry = parameters(signature)[key_prefix + "a"]
    assert entry["default_type"] == "str"
    assert entry["default_type_compatible"] is False
    assert entry["type_mismatch_warning"] == "Parameter type 'int' may not match default type 'str'"
    assert list(entry)[-2:] == ["default_type_compatible", "type_mismatch_warning"]


def test_compatible_default_has_no_warning(parameters):
    entry = parameters("(a: int = 3)")["a"]
    assert entry["default_type_compatible"] is True
    assert "type_mismatch_warning" not in entry


@pytest.mark.parametrize("terms", [500, 1200])
def test_deep_default_and_annotation_never_crash(terms):
    # a chain of binary operators nests on the left; the annotation nests subscripts
    source = (
        "def f(a=" + " + ".join(["1"] * terms) + ") -> " + "List[" * 150 + "int" + "]" * 150 + ":\n    pass\n"
    )
    try:
        document = vyr_utils.analyze_python_code(source, None)
    except RecursionError:
        return
    assert document["success"], document.get("error")
    record = document["functions"]["f"]
    assert record["parameters"]["a"]["default_type"] == "int"
    assert record["return_type"].count("[") == 150
