"""Class type summary, design patterns, quality metrics and anti-patterns."""

import pytest

SUMMARY_KEYS = [
    "total_methods", "typed_methods", "method_type_coverage", "total_attributes", "typed_attributes",
    "attribute_type_coverage", "uses_generics", "uses_unions", "uses_protocols", "uses_callables",
    "generic_methods", "union_methods", "protocol_methods", "callable_methods", "generic_attributes",
    "union_attributes", "max_method_type_complexity", "inheritance_complexity", "class_sophistication_score",
    "type_quality_score",
]


def class_record(analyze, source):
    (record,) = analyze(source)["classes"].values()
    return record


def test_type_summary_of_an_empty_class(analyze):
    summary = class_record(analyze, "class A: pass\n")["type_summary"]
    assert list(summary) == SUMMARY_KEYS
    assert summary["class_sophistication_score"] == 0 and summary["type_quality_score"] == 0
    assert not any(summary[key] for key in ("uses_generics", "uses_unions", "uses_protocols", "uses_callables"))



@pytest.mark.parametrize("record, expected", [
    # nothing readable: every count zero, no exception
    (None, {}),
    ([1, 2], {}),
    ({"methods": [1], "instance_attributes": "x", "class_attributes": 3, "inheritance_analysis": []}, {}),
    # entries that are not dictionaries still count in the totals
    ({"methods": {"a": None, "b": {"return_type": "int"}}}, {"total_methods": 2, "typed_methods": 1,
                                                             "method_type_coverage": 50,
                                                             "class_sophistication_score": 2,
                                                             "type_quality_score": 25}),
    # a flag must be a bool: the int 1 is not one
    ({"instance_attributes": {"a": 1},
      "class_attributes": {"b": {"type": "int", "is_generic": True}, "c": {"type": "x", "is_union": 1}}},
     {"total_attributes": 3, "typed_attributes": 2, "attribute_type_coverage": 66, "uses_generics": True,
      "generic_attributes": 1, "class_sophistication_score": 2, "type_quality_score": 33}),
    # flags are read with flag_of; a flag outside a typed record does not count
    ({"methods": {"a": {"return_is_union": True}}}, {"total_methods": 1}),
    # a depth that is not a 32-bit int leaves the maximum unchanged; the analysis may be any shape
    ({"methods": {"a": {"return_type_analysis": {"nesting_depth": "3"}},
                  "b": {"return_type_analysis": {"nesting_depth": 2 ** 40}},
                  "c": {"return_type_analysis": [("nesting_depth", 9)]},
                  "d": {"return_type_analysis": {"nesting_depth": 4}}}},
     {"total_methods": 4, "max_method_type_complexity": 4, "class_sophistication_score": 4}),
    ({"inheritance_analysis": {"inheritance_complexity_score": 21}},
     {"inheritance_complexity": 21, "class_sophistication_score": 21, "type_quality_score": 10}),
    ({"inheritance_analysis": {"inheritance_complexity_score": "21"}}, {}),
])
def test_type_summary_tolerates_records_of_any_shape(record, expected):
    import _vyr_testing

    summary = _vyr_testing.class_type_summary(record)
    assert list(summary) == SUMMARY_KEYS
    defaults = {key: 0 for key in SUMMARY_KEYS}
    defaults.update(uses_generics=False, uses_unions=False, uses_protocols=False, uses_callables=False)
    assert summary == {**defaults, **expected}
    assert all(type(summary[key]) is type(defaults[key]) for key in SUMMARY_KEYS)

def test_type_summary_counts_typed_methods_and_attributes(analyze):
    summary = class_record(analyze, """
        class Repo(Base):
            limit = 10
            class Meta: pass
            def __init__(self):
                self.cache = {}
            def find(self) -> Optional[List[int]]: ...
            def handler(self) -> Callable[[int], str]: ...
    """)["type_summary"]
    assert summary["total_methods"] == 3 and summary["typed_methods"] == 2
    assert summary["method_type_coverage"] == 66
    # cache and limit are typed; the nested-class entry counts but is not typed
    assert summary["total_attributes"] == 3 and summary["typed_attributes"] == 2
    assert summary["attribute_type_coverage"] == 66
    assert summary["generic_methods"] == 2 and summary["callable_methods"] == 1
    assert summary["union_methods"] == 0 and summary["uses_callables"] is True
    assert summary["max_method_type_complexity"] == 2
    assert summary["inheritance_complexity"] == 1
    # 1 + 3*2 + 2 + 4*0 + 2*2 + 2*1 + 2*0 + 2
    assert summary["class_sophistication_score"] == 17
    assert summary["type_quality_score"] == 66


def test_type_quality_bonus_is_capped_at_100(analyze):
    def summary_with(count):
        methods = "".join(f"    def m{i}(self) -> Dict[str, List[int]]: ...\n" for i in range(count))
        return class_record(analyze, "class A:\n    x = 1\n" + methods)["type_summary"]

    # 3*g + depth 2 + 2*g + 1 typed attribute: 18 for three methods, 23 for four
    assert summary_with(3)["class_sophistication_score"] == 18
    assert summary_with(3)["type_quality_score"] == 100
    assert summary_with(4)["class_sophistication_score"] == 23
    assert summary_with(4)["type_quality_score"] == 100  # 100 + 10, capped


@pytest.mark.parametrize(
    "source, detected",
    [
        ("class UserFactory:\n    def create_user(self): pass\n", ["factory"]),
        ("class AbstractWidgetFactory: pass\n", ["factory", "abstract_factory"]),
        ("class Config:\n    _instance = None\n    def __new__(cls): pass\n", ["singleton"]),
        ("class Config:\n    def __new__(cls): pass\n", []),
        ("class Printer:\n    def update(self): pass\n", ["observer"]),
        ("class QueryBuilder:\n    def with_limit(self): pass\n", ["builder"]),
        ("class Req:\n    def Set_Header(self): pass\n", ["builder"]),
        ("class SortAlgorithm: pass\n", ["strategy"]),
        ("class ApiWrapper: pass\n", ["adapter"]),
        ("class PaymentInterface: pass\n", ["facade"]),
        ("class ÜBERSINGLETON: pass\n", ["singleton"]),
        # full Unicode lower-casing: "İ" lowers to "i" plus a combining dot, "ẞ" to "ß"
        ("class İSINGLETON: pass\n", ["singleton"]),
        ("class ALGORİTHM: pass\n", []),
        ("class STRAẞENFACTORY: pass\n", ["factory"]),
        ("class Shop:\n    def ẞUILD_CREATE(self): pass\n", ["factory"]),
        # the instance assignment: a plain assignment whose target id holds "instance", case kept
        ("class Config:\n    cache = _instance = None\n    def __new__(cls): pass\n", ["singleton"]),
        ("class Config:\n    _instance: 'Config' = None\n    def __new__(cls): pass\n", []),
        ("class Config:\n    INSTANCE = None\n    def __new__(cls): pass\n", []),
        ("class Config:\n    _instance = None\n    def __New__(cls): pass\n", []),
        ("class Config:\n    _instance = None\n    async def __new__(cls): pass\n", ["singleton"]),
    ],
)
def test_design_patterns(analyze, source, detected):
    patterns = class_record(analyze, source)["design_patterns"]
    assert patterns["detected_class_patterns"] == detected
    assert patterns["class_pattern_count"] == len(detected)
    assert list(patterns)[-2:] == ["detected_class_patterns", "class_pattern_count"]


def test_quality_metrics(analyze):
    big = "    def big(self, x):\n" + "".join(f"        a{i} = x\n" for i in range(60))
    branchy = "    def branchy(self, x):\n" + "".join(f"        if x == {i}:\n            return {i}\n" for i in range(12))
    metrics = class_record(analyze, "class A:\n" + big + branchy + "    def small(self): pass\n")["quality_metrics"]
    assert metrics["total_methods"] == 3 and metrics["god_methods"] == 1 and metrics["complex_methods"] == 1
    assert metrics["max_method_complexity"] == 13
    assert metrics["god_method_ratio"] == 33 and metrics["complex_method_ratio"] == 33
    assert metrics["total_sloc"] == 85 and metrics["avg_method_size"] == 28
    assert metrics["is_god_class"] is False
    # minus 20 for the god-method ratio, 15 for the complex-method ratio
    assert metrics["class_quality_score"] == 65


def method_of(lines, name="m"):
    return f"    def {name}(self, x):\n" + "".join(f"        a{i} = x\n" for i in range(lines))


@pytest.mark.parametrize(
    "body, expected",
    [
        # an average size of 31 or more costs 10
        (method_of(40), {"avg_method_size": 40, "god_methods": 0, "class_quality_score": 90}),
        (method_of(31) + method_of(31, "n"), {"avg_method_size": 31, "class_quality_score": 90}),
        (method_of(30), {"avg_method_size": 30, "class_quality_score": 100}),
        # 1001 lines make a god class without 21 methods: 100 - 30 - 20 - 10
        (method_of(1001), {"total_sloc": 1001, "is_god_class": True, "god_method_ratio": 100,
                           "class_quality_score": 40}),
        (method_of(1000), {"is_god_class": False, "class_quality_score": 70}),
    ],
)
def test_quality_score_thresholds(analyze, body, expected):
    metrics = class_record(analyze, "class A:\n" + body)["quality_metrics"]
    assert {key: metrics[key] for key in expected} == expected


def test_quality_metrics_without_methods(analyze):
    metrics = class_record(analyze, "class A: pass\n")["quality_metrics"]
    assert metrics["class_quality_score"] == 100 and metrics["is_god_class"] is False
    assert all(value == 0 for key, value in metrics.items() if key not in ("class_quality_score", "is_god_class"))


def test_god_class(analyze):
    source = "class Big:\n" + "".join(f"    def m{i}(self): pass\n" for i in range(21))
    record = class_record(analyze, source)
    assert record["quality_metrics"]["is_god_class"] is True
    assert record["quality_metrics"]["class_quality_score"] <= 70
    assert record["anti_patterns"]["god_object"] is True


@pytest.mark.parametrize(
    "body, detected",
    [
        ("    def set_name(self): pass\n    def get_name(self): pass\n", ["anemic_model", "lazy_class", "data_class"]),
        ("    def __init__(self): pass\n", ["lazy_class"]),
        ("    def a(self): pass\n    def b(self): pass\n    def c(self): pass\n", []),
        ("    x = 1\n", ["lazy_class"]),
    ],
)
def test_anti_patterns(analyze, body, detected):
    anti = class_record(analyze, "class A:\n" + body)["anti_patterns"]
    assert list(anti) == ["god_object", "anemic_model", "feature_envy", "inappropriate_intimacy", "lazy_class",
                          "data_class", "detected_anti_patterns", "anti_pattern_count"]
    assert anti["detected_anti_patterns"] == detected and anti["anti_pattern_count"] == len(detected)
    assert anti["feature_envy"] is False and anti["inappropriate_intimacy"] is False


def test_names_with_lone_surrogates_are_judged_not_raised(parser_replaced):
    """A str name without a UTF-8 form (a node made by hand) still gets its patterns."""
    import ast

    import vyr_utils

    real_parse = ast.parse

    def parse(source):
        tree = real_parse(source)
        cls = tree.body[0]
        cls.name = "\udcffSINGLETON"
        cls.body[0].targets[0].id = "_inst\ud800ance"
        cls.body[1].name = "Ne\udcffsted"
        return tree

    with parser_replaced(parse):
        document = vyr_utils.analyze_python_code(
            "class A:\n    x = None\n    class Nested: pass\n    def __new__(cls): pass\n", None)
    record = document["classes"]["\udcffSINGLETON"]
    assert list(record["class_attributes"]) == ["_inst\ud800ance", "__nested_classes__"]
    assert list(record["class_attributes"]["__nested_classes__"]) == ["Ne\udcffsted"]
    assert record["design_patterns"]["detected_class_patterns"] == ["singleton"]
    assert record["anti_patterns"]["detected_anti_patterns"] == ["lazy_class"]
