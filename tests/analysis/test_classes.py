"""Class records: shape, bases and inheritance, members, nested classes and Django views."""

import pytest

CLASS_KEYS = [
    "name", "line_number", "docstring", "base_classes", "inheritance_analysis", "decorators", "is_django",
    "methods", "constructor_params", "instance_attributes", "class_attributes", "type_summary",
    "design_patterns", "quality_metrics", "anti_patterns",
]


def only_class(document):
    (record,) = document["classes"].values()
    return record


def test_empty_class(analyze):
    record = only_class(analyze("class A: pass\n"))
    assert list(record) == CLASS_KEYS
    assert record["name"] == "A" and record["line_number"] == 1 and record["docstring"] is None
    assert record["base_classes"] == [] and record["decorators"] == []
    assert record["inheritance_analysis"] == {
        "base_count": 0, "has_generic_bases": False, "has_protocol_bases": False, "has_abc_bases": False,
        "complex_bases": 0, "inheritance_complexity_score": 0, "has_multiple_inheritance": False,
        "mro_complexity": "none"}
    assert record["methods"] == record["constructor_params"] == record["instance_attributes"] == {}
    assert record["class_attributes"] == {} and record["is_django"] is False


@pytest.mark.parametrize(
    "source, bases, expected",
    [
        ("class A(B, abc.ABC): pass", ["B", "abc.ABC"],
         {"has_abc_bases": True, "inheritance_complexity_score": 3, "mro_complexity": "high",
          "has_multiple_inheritance": True}),
        ("class A(Generic[T]): pass", ["<Subscript>"],
         {"has_generic_bases": False, "complex_bases": 0, "inheritance_complexity_score": 1, "mro_complexity": "simple"}),
        ("class A(typing.Protocol): pass", ["typing.Protocol"],
         {"has_protocol_bases": True, "inheritance_complexity_score": 4}),
        ("class A(with_metaclass(M), f().x): pass", ["<Call>", "<Call>.x"], {"base_count": 2}),
        ("class A(AbstractBase, metaclass=Meta): pass", ["AbstractBase"], {"has_abc_bases": True}),
    ],
)
def test_bases_and_inheritance(analyze, source, bases, expected):
    record = only_class(analyze(source))
    assert record["base_classes"] == bases
    inheritance = record["inheritance_analysis"]
    assert {key: inheritance[key] for key in expected} == expected


def test_members(analyze):
    record = only_class(analyze('''
        @dataclass
        @attr.s(auto_attribs=True)
        class Shop:
            """A shop."""
            x = 1
            y: int = 2
            a = b = "s"
            self_ref, other = 1, 2

            def __init__(self, name: str, stock=None):
                self.name = name
                self.items = []

            def run(self):
                pass

            def run(self, fast=True) -> bool:
                return fast

            class Meta:
                """Options."""
                ordering = ["name"]

            class Meta(Base):
                pass
    '''))
    assert record["docstring"] == "A shop."
    assert record["decorators"] == ["dataclass", "s"]
    assert list(record["class_attributes"]) == ["x", "a", "b", "__nested_classes__"]
    x = record["class_attributes"]["x"]
    assert list(x) == ["name", "value", "type", "type_analysis", "is_generic", "is_union", "is_literal",
                       "is_protocol", "is_callable", "line_number"]
    assert (x["value"], x["type"], x["line_number"]) == (1, "int", 6)
    nested = record["class_attributes"]["__nested_classes__"]
    assert list(nested) == ["Meta"]
    assert nested["Meta"] == {"name": "Meta", "line_number": 25, "docstring": None, "base_classes": ["Base"],
                              "decorators": []}
    assert list(record["methods"]) == ["__init__", "run"]
    assert "fast" in record["methods"]["run"]["parameters"]
    assert record["constructor_params"]["parameters"] is record["methods"]["__init__"]["parameters"]
    assert list(record["instance_attributes"]) == ["name", "items"]


def test_a_later_class_of_the_same_name_replaces_the_earlier(analyze):
    classes = analyze("class A: pass\nclass B: pass\nclass A:\n    x = 1\n")["classes"]
    assert list(classes) == ["A", "B"] and "x" in classes["A"]["class_attributes"]


@pytest.mark.parametrize(
    "source, is_django",
    [
        ("class ArticleList(ListView):\n    model = Article\n", True),
        ("class Point(Base): pass\n", False),
        ("@login_required\nclass Dashboard: pass\n", False),
    ],
)
def test_django_class_check(analyze, source, is_django):
    record = only_class(analyze(source))
    assert record["is_django"] is is_django
    assert ("django_info" in record) is is_django
    if is_django:
        keys = list(record)
        assert keys.index("django_info") == keys.index("is_django") - 1
        info = record["django_info"]
        assert info["is_class_based"] is True and info["is_function_based"] is False
        assert info["view_type"] == "ListView"


def test_class_body_that_is_not_a_list_raises(parser_replaced):
    import ast

    import vyr_utils

    real_parse = ast.parse

    def parse(source):
        tree = real_parse(source)
        tree.body[0].body = tuple(tree.body[0].body)
        return tree

    with parser_replaced(parse), pytest.raises(TypeError):
        vyr_utils.analyze_python_code("class A:\n    x = 1\n", None)


def test_bases_and_decorators_that_are_not_lists_are_tolerated(parser_replaced):
    import ast

    import vyr_utils

    real_parse = ast.parse

    def parse(source):
        tree = real_parse(source)
        for node in ast.walk(tree):
            if isinstance(node, ast.ClassDef):
                node.bases = tuple(node.bases)
                node.decorator_list = tuple(node.decorator_list)
        return tree

    with parser_replaced(parse):
        document = vyr_utils.analyze_python_code(
            "@dataclass\nclass A(Base, abc.ABC):\n    @deco\n    class Meta(Base): pass\n", None)
    record = document["classes"]["A"]
    assert record["base_classes"] == [] and record["decorators"] == []
    # the short record: three keys, in this order
    assert list(record["inheritance_analysis"].items()) == [
        ("base_count", 0), ("inheritance_complexity_score", 0), ("mro_complexity", "none")]
    assert record["type_summary"]["inheritance_complexity"] == 0
    meta = record["class_attributes"]["__nested_classes__"]["Meta"]
    assert meta["base_classes"] == [] and meta["decorators"] == []
