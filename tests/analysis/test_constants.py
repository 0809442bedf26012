"""Module constants and the module summary, through the public analysis."""

from __future__ import annotations

import ast
import sys

import pytest

import vyr_utils

SHAPE_TESTS = ["is_generic", "is_union", "is_literal", "is_protocol", "is_callable"]
PLAIN_KEYS = ["name", "line_number", "has_annotation", "value", "type", "type_analysis", *SHAPE_TESTS]
ANNOTATED_HEAD = ["name", "line_number", "has_annotation", "annotation", "type_analysis", "is_optional"]
ANNOTATED_TAIL = [*SHAPE_TESTS, "type_nesting_depth", "type_parameter_count"]
SUMMARY_KEYS = [
    "total_imports", "typing_imports", "stdlib_imports", "framework_imports", "frameworks_used", "framework_list",
    "total_constants", "annotated_constants", "type_mismatches", "generic_constants", "union_constants",
    "typing_import_percentage", "constant_annotation_percentage", "module_sophistication_score",
    "module_type_quality_score",
]


def constants_of(analyze, source: str) -> dict:
    return analyze(source)["constants"]


def assert_bools(record: dict, keys) -> None:
    for key in keys:
        assert type(record[key]) is bool, key


# --- plain assignments --------------------------------------------------------------------

def test_plain_record(analyze):
    record = constants_of(analyze, "import os\nMAX = 10\n")["MAX"]
    assert list(record) == PLAIN_KEYS
    assert record["name"] == "MAX" and record["line_number"] == 2
    assert record["has_annotation"] is False
    assert record["value"] == 10 and record["type"] == "int"
    assert record["type_analysis"] == {
        "is_generic": False, "is_union": False, "is_optional": False, "is_literal": False, "is_protocol": False,
        "is_callable": False, "nesting_depth": 0, "parameter_count": 0,
    }
    assert_bools(record, ["has_annotation", *SHAPE_TESTS])
    assert not any(record[key] for key in SHAPE_TESTS)


def test_plain_record_tests_the_inferred_type(analyze):
    record = constants_of(analyze, "PICK = 1 if flag else 'a'")["PICK"]
    assert record["type"] == "Union[int, str]"
    assert record["is_generic"] is True and record["is_union"] is True
    assert record["type_analysis"]["union_types"] == ["int", "str"]
    assert record["type_analysis"]["type_parameters"] == ["int", "str"]


def test_targets(analyze):
    constants = constants_of(analyze, """
        a = b = [1]
        x, y = 1, 2
        self.x = 1
        items[0] = 1
        [p, q] = 3, 4
        n: int = 1
        obj.attr: int = 1
        items[1]: int = 2
        if flag:
            nested = 1
        def f():
            local = 1
        class C:
            field = 1
    """)
    assert list(constants) == ["a", "b", "n"]
    assert constants["a"]["value"] == [1] and constants["b"]["value"] == [1]
    assert constants["a"]["value"] is not constants["b"]["value"]


def test_repeated_name_keeps_first_position_and_last_record(analyze):
    constants = constants_of(analyze, "X = 1\nY = 2\nX: str = 's'\n")
    assert list(constants) == ["X", "Y"]
    assert constants["X"]["line_number"] == 3 and constants["X"]["has_annotation"] is True


def test_unhashable_literal_does_not_stop_the_analysis(analyze):
    constants = constants_of(analyze, "S = {[1], 2}\nD = {[1]: 2}\nL = [{[1]}, 3]\nAFTER = 1\n")
    assert constants["S"]["value"] is None and constants["S"]["type"] == "set"
    assert constants["D"]["value"] is None and constants["D"]["type"] == "dict"
    assert constants["L"]["value"] == [None, 3]
    assert constants["AFTER"]["value"] == 1


# --- annotated assignments ------------------------------------------------------------------

def test_annotated_record_without_value(analyze):
    record = constants_of(analyze, "from typing import Optional\nX: Optional[int]\n")["X"]
    assert list(record) == [*ANNOTATED_HEAD, "base_type", *ANNOTATED_TAIL, "value", "inferred_type",
                            "none_compatible"]
    assert record["annotation"] == "Optional[int]"
    assert record["type_analysis"]["base_type"] == "Optional"
    assert record["type_analysis"]["type_parameters"] == ["int"]
    assert record["is_optional"] is True and record["base_type"] == "int"
    assert record["is_generic"] is True
    assert record["type_nesting_depth"] == 1 and record["type_parameter_count"] == 1
    assert record["value"] is None and record["inferred_type"] == "None"
    assert record["none_compatible"] is True
    assert_bools(record, ["has_annotation", "is_optional", *SHAPE_TESTS, "none_compatible"])


def test_annotated_record_with_value(analyze):
    record = constants_of(analyze, "NAME: str = 5\n")["NAME"]
    assert list(record) == [*ANNOTATED_HEAD, *ANNOTATED_TAIL, "value", "inferred_type", "type_compatible",
                            "type_mismatch_warning", "inferred_type_analysis"]
    assert record["value"] == 5 and record["inferred_type"] == "int"
    assert record["type_compatible"] is False
    assert record["type_mismatch_warning"] == "Annotation 'str' may not match inferred type 'int'"
    assert list(record["inferred_type_analysis"]) == list(record["type_analysis"])
    assert_bools(record, ["has_annotation", "is_optional", *SHAPE_TESTS, "type_compatible"])


# source, the record's expected entries, keys that must be absent
ANNOTATED_CASES = [
    ("TIMEOUT: float = 5", {"annotation": "float", "inferred_type": "int", "type_compatible": True},
     ["type_mismatch_warning", "base_type"]),
    ("X: int", {"value": None, "inferred_type": "None", "none_compatible": False,
                "type_mismatch_warning": "Annotation 'int' does not allow None value"}, ["type_compatible"]),
    ("X: Any", {"none_compatible": True}, ["type_mismatch_warning"]),
    ("X: None", {"annotation": "None", "none_compatible": True}, ["type_mismatch_warning"]),
    ("X: Optional[int] = None", {"inferred_type": "None", "type_compatible": True, "base_type": "int"},
     ["type_mismatch_warning"]),
    ("X: int | None = None", {"annotation": "int | None", "is_union": True, "base_type": "int",
                              "type_compatible": True}, ["type_mismatch_warning"]),
    ('X: "Optional[User]" = None', {"annotation": "Optional[User]", "type_compatible": True}, []),
    ("X: Dict[str, List[int]] = {}", {"annotation": "Dict[str, List[int]]", "is_generic": True,
                                      "type_nesting_depth": 2, "type_parameter_count": 2,
                                      "inferred_type": "dict", "type_compatible": False,
                                      "type_mismatch_warning":
                                          "Annotation 'Dict[str, List[int]]' may not match inferred type 'dict'"},
     []),
    ("MODE: Literal['r', 'w'] = 'r'", {"annotation": "Literal[r, w]", "is_literal": True, "is_generic": False,
                                       "type_parameter_count": 0, "value": "r"}, []),
    ("HANDLER: Callable[..., int] = print", {"annotation": "Callable[..., int]", "is_callable": True,
                                             "inferred_type": "unknown", "type_compatible": False}, []),
    ("RATIO: float = 1 / 3", {"inferred_type": "float", "type_compatible": True}, ["type_mismatch_warning"]),
    # Malformed quoted annotations give a defined record.
    ('X: "Optional[int" = 1', {"annotation": "Optional[int", "is_optional": True, "base_type": "Optional[int",
                               "type_compatible": False}, []),
    ('X: "]]Union[" = 1', {"annotation": "]]Union[", "is_union": True, "is_generic": True,
                           "type_compatible": False}, []),
    # Members are trimmed of non-ASCII white space too, so the None member is recognised.
    ('X: "Union[\\u00a0None, int]" = 1', {"annotation": "Union[\u00a0None, int]", "base_type": "int",
                                          "type_compatible": True}, ["type_mismatch_warning"]),
]


@pytest.mark.parametrize(("source", "expected", "absent"), ANNOTATED_CASES)
def test_annotated_records(analyze, source, expected, absent):
    record = constants_of(analyze, source)[source.split(":")[0]]
    assert {key: record[key] for key in expected} == expected
    assert not set(absent) & set(record)


def test_odd_but_valid_names_and_values(analyze):
    constants = constants_of(analyze, 'ÄÖ: "\\ud800" = "\\udc00"\nΩ = {**a, **b}\nS = *a,\n')
    odd = constants["ÄÖ"]
    # A forward reference with no UTF-8 form cannot be rendered; its value is kept as it is.
    assert odd["annotation"] == "unknown" and odd["value"] == "\udc00" and odd["inferred_type"] == "str"
    assert odd["type_compatible"] is False
    assert constants["Ω"]["value"] == {None: None} and constants["Ω"]["type"] == "dict"
    assert constants["S"]["value"] == (None,) and constants["S"]["type"] == "tuple"


# --- the module summary ----------------------------------------------------------------------

def test_summary_of_empty_module(analyze):
    summary = analyze("")["module_summary"]
    assert list(summary) == SUMMARY_KEYS
    assert summary["framework_list"] == []
    assert all(type(summary[key]) is int and summary[key] == 0 for key in SUMMARY_KEYS if key != "framework_list")


def test_summary_counts_and_scores(analyze):
    summary = analyze("""
        from typing import List, Optional
        import os
        import flask
        from flask import Flask
        import numpy as np
        A: List[int] = [1]
        B: Optional[int]
        C: float = 1
        D = 1 if x else "a"
        E = 2
    """)["module_summary"]
    assert summary == {
        "total_imports": 6,
        "typing_imports": 2,
        "stdlib_imports": 3,
        "framework_imports": 3,
        "frameworks_used": 2,
        "framework_list": summary["framework_list"],
        "total_constants": 5,
        "annotated_constants": 3,
        "type_mismatches": 1,  # A: "List[int]" is not the text "list"; B has no value to compare
        "generic_constants": 3,  # A, B and the inferred "Union[int, str]" of D
        "union_constants": 1,
        "typing_import_percentage": 33,
        "constant_annotation_percentage": 60,
        "module_sophistication_score": 2 + 3 * 3 + 1 + 2 * 2 + 2 * 3,  # 22
        "module_type_quality_score": 50,
    }
    assert sorted(summary["framework_list"]) == ["Flask", "NumPy"]


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        ("A: Optional[int]\nA = 1\n", {"total_constants": 1, "annotated_constants": 0, "generic_constants": 0}),
        ("A = 1 if x else 's'\nA: str = 2\n",
         {"total_constants": 1, "annotated_constants": 1, "type_mismatches": 1, "union_constants": 0}),
        ("A = A = 1\nB: int = 1\n", {"total_constants": 2, "annotated_constants": 1, "constant_annotation_percentage": 50}),
        ("import flask\nfrom flask import Flask\nimport flask\n",
         {"total_imports": 2, "framework_imports": 2, "frameworks_used": 1, "stdlib_imports": 0}),
        ("from typing import List\nfrom typing import List as L\nimport os\n",
         {"total_imports": 2, "typing_imports": 1, "stdlib_imports": 2, "typing_import_percentage": 50}),
    ],
)
def test_summary_counts_only_the_last_record_of_a_name_written_twice(analyze, source, expected):
    summary = analyze(source)["module_summary"]
    assert {key: summary[key] for key in expected} == expected


@pytest.mark.parametrize(
    ("mismatches", "percentage", "score"),
    [(0, 100, 100), (1, 100, 90), (9, 100, 10), (10, 100, 0), (12, 100, 0)],
)
def test_quality_score(analyze, mismatches, percentage, score):
    names = [f"N{i}" for i in range(max(4, mismatches))]
    source = "\n".join(f"{name}: str = {1 if i < mismatches else repr('s')}" for i, name in enumerate(names))
    summary = analyze(source)["module_summary"]
    assert summary["annotated_constants"] == len(names)
    assert summary["type_mismatches"] == mismatches
    assert summary["constant_annotation_percentage"] == percentage
    assert summary["module_type_quality_score"] == score


@pytest.mark.parametrize(("annotated", "total", "percentage"), [(29, 100, 28), (57, 100, 56), (1, 3, 33), (2, 3, 66)])
def test_annotation_percentage_is_truncated(analyze, annotated, total, percentage):
    lines = [f"A{i}: int = {i}" for i in range(annotated)] + [f"P{i} = {i}" for i in range(total - annotated)]
    summary = analyze("\n".join(lines))["module_summary"]
    assert summary["constant_annotation_percentage"] == percentage
    assert summary["module_type_quality_score"] == percentage


# --- bad input --------------------------------------------------------------------------------

def test_deeply_nested_quoted_annotation_raises_recursion_error():
    source = 'X: "' + "Optional[" * 100_000 + "int" + "]" * 100_000 + '" = "s"\n'
    with pytest.raises(RecursionError):
        vyr_utils.analyze_python_code(source, None)


def test_long_quoted_annotation_is_plain_text(analyze):
    annotation = "List[" * 50_000 + "int" + "]" * 50_000
    record = constants_of(analyze, f'X: "{annotation}" = []\n')["X"]
    assert record["annotation"] == annotation
    assert record["type_nesting_depth"] == 50_000
    assert record["type_compatible"] is False


def test_value_expression_nested_beyond_the_recursion_limit_analyses():
    # Brackets nest at most 200 deep in source; unary operators nest deeper.
    source = "X = " + "-" * (2 * sys.getrecursionlimit()) + "1\n"
    try:
        ast.parse(source)
    except (RecursionError, MemoryError, SyntaxError):
        pytest.skip("this interpreter's parser rejects the nesting itself")
    document = vyr_utils.analyze_python_code(source, None)
    assert document["constants"] == vyr_utils.analyze_python_code("X = --1\n", None)["constants"]
