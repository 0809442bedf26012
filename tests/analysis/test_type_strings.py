"""Type strings: rendering annotation nodes, the textual tests and the TypeAnalysis record."""

from __future__ import annotations

import ast
import inspect
import sys

import pytest

import _vyr_testing as T


def without(node, *fields):
    """`node` with `fields` deleted from its instance: a node built with a field omitted,
    the same on every interpreter (from 3.13 the constructor fills omitted fields in)."""
    for field in fields:
        del node.__dict__[field]
    return node


TEST_KEYS = ("is_optional", "is_generic", "is_union", "is_literal", "is_protocol", "is_callable")


def annotation(source: str):
    return ast.parse(source, mode="eval").body


def render(source: str) -> str:
    return T.annotation_text(annotation(source))


# --- textual tests ------------------------------------------------------------------------

# text, the true tests, base_type_of, nesting_depth_of, parameter_count_of, union_members
STRING_CASES = [
    ("Optional[int]", {"is_optional", "is_generic"}, "int", 1, 1, ["Optional[int]"]),
    ("int | None", {"is_optional", "is_union"}, "int", 0, 0, ["int", "None"]),
    ("None | str", {"is_optional", "is_union"}, "str", 0, 0, ["None", "str"]),
    ("int|None", {"is_optional", "is_union"}, "int", 0, 0, ["int", "None"]),
    ("Union[int, str]", {"is_generic", "is_union"}, "int", 1, 2, ["int", "str"]),
    ("Literal['a', 'b']", {"is_literal"}, "Literal['a', 'b']", 1, 0, ["Literal['a', 'b']"]),
    # " | " makes a union even around a literal; a bare "|" next to "Literal[" does not.
    ("Literal[1] | None", {"is_optional", "is_union", "is_literal"}, "Literal[1]", 1, 0, ["Literal[1]", "None"]),
    ("Literal[1]|None", {"is_optional", "is_literal"}, "Literal[1]", 1, 0, ["Literal[1]", "None"]),
    ("typing_extensions.Literal['x']", {"is_literal", "is_generic"}, "typing_extensions.Literal['x']", 1, 1,
     ["typing_extensions.Literal['x']"]),
    ("typing.Callable[[int], str]", {"is_generic", "is_callable"}, "typing.Callable[[int], str]", 2, 2,
     ["typing.Callable[[int], str]"]),
    ("Callable", {"is_callable"}, "Callable", 0, 0, ["Callable"]),
    ("collections.abc.Callable", {"is_callable"}, "collections.abc.Callable", 0, 0, ["collections.abc.Callable"]),
    ("SupportsProtocol", {"is_protocol"}, "SupportsProtocol", 0, 0, ["SupportsProtocol"]),
    ("", set(), "", 0, 0, [""]),
    ("Union[None, None]", {"is_optional", "is_generic", "is_union"}, "unknown", 1, 2, ["None", "None"]),
    # Members are split at top-level commas only.
    ("Union[Dict[str, int], None]", {"is_optional", "is_generic", "is_union"}, "Dict[str, int]", 2, 2,
     ["Dict[str, int]", "None"]),
    ("Dict[str, List[int, int]]", {"is_generic"}, "Dict[str, List[int, int]]", 2, 2, ["Dict[str, List[int, int]]"]),
    ("Union[]", {"is_generic", "is_union"}, "unknown", 1, 1, []),
    # Only the first pattern that occurs is removed, everywhere it occurs.
    ("A | None | None|B", {"is_optional", "is_union"}, "A|B", 0, 0, ["A", "None", "None|B"]),
    # Pieces of a " | " split are kept as they are, empty ones included.
    ("a |  | b", {"is_union"}, "a |  | b", 0, 0, ["a", "", "b"]),
    # A comma only counts at depth exactly 1, and the depth may go negative.
    ("Dict[a], b, [c, d]", {"is_generic"}, "Dict[a], b, [c, d]", 1, 2, ["Dict[a], b, [c, d]"]),
    # Malformed quoted annotations: the string stays as it is, one member, no parameters.
    ("Optional[int", {"is_optional"}, "Optional[int", 1, 0, ["Optional[int"]),
    ("Union[int", {"is_union"}, "Union[int", 1, 0, ["Union[int"]),
    ("Union[int, None", {"is_optional", "is_union"}, "Union[int, None", 1, 0, ["Union[int, None"]),
    ("]Union[int, None", {"is_optional", "is_generic", "is_union"}, "]Union[int, None", 1, 1, ["]Union[int, None"]),
    ("))]]int[", {"is_generic"}, "))]]int[", 1, 1, ["))]]int["]),
    ("Union[", {"is_union"}, "Union[", 1, 0, ["Union["]),
    ("Optional[]", {"is_optional", "is_generic"}, "", 1, 1, ["Optional[]"]),
    ("]", set(), "]", 0, 0, ["]"]),
    # Empty and blank members are dropped; a union of nothing has no base type.
    ("Union[ ]", {"is_generic", "is_union"}, "unknown", 1, 1, []),
    ("Union[,int,,]", {"is_generic", "is_union"}, "int", 1, 4, ["int"]),
    ("Union[\u3000None,\u00a0int\u2003]", {"is_optional", "is_generic", "is_union"}, "int", 1, 2, ["None", "int"]),
    ("   ", set(), "   ", 0, 0, ["   "]),
]


@pytest.mark.parametrize(("text", "true_tests", "base", "depth", "count", "members"), STRING_CASES)
def test_textual_tests(text, true_tests, base, depth, count, members):
    result = T.type_tests(text)
    assert {name for name in TEST_KEYS if result[name]} == true_tests
    assert all(type(result[name]) is bool for name in TEST_KEYS)
    assert result["base_type"] == base
    assert result["nesting_depth"] == depth
    assert result["parameter_count"] == count
    assert result["union_members"] == members


@pytest.mark.parametrize(
    ("text", "pieces"),
    [
        ("a, b", ["a", "b"]),
        ("  a ,, b ,  ", ["a", "b"]),
        ("Dict[str, int], None", ["Dict[str, int]", "None"]),
        ("f(a, b), c", ["f(a, b)", "c"]),
        ("a]], b", ["a]], b"]),  # the depth goes negative and no comma is at depth 0
        ("", []),
        ("  ,\t, ", []),
        ("\u00e9, \u4e2d", ["\u00e9", "\u4e2d"]),
    ],
)
def test_split_top_level(text, pieces):
    assert T.type_tests(text)["split_top_level"] == pieces


# White space is trimmed exactly as str.strip trims it: every character str.isspace accepts,
# and nothing else (the neighbours of those characters in the code tables stay).
SPACES = [chr(code) for code in range(0x110000) if chr(code).isspace()]
NOT_SPACES = ["\x08", "\x1b", "\x7f", "\x84", "\xa1", "\u1681", "\u180e", "\u200b", "\u2030", "\u205e",
              "\u2060", "\u3001", "\ufeff"]


@pytest.mark.parametrize("char", SPACES + NOT_SPACES, ids=lambda char: f"U+{ord(char):04X}")
def test_pieces_are_trimmed_like_str_strip(char):
    text = f"{char}{char}a{char}b{char} ,{char}, c{char}"
    expected = [piece.strip() for piece in text.split(",") if piece.strip()]
    assert T.type_tests(text)["split_top_level"] == expected
    assert T.analyze_type(f"Union[{text}]")["type_parameters"] == expected


# --- the TypeAnalysis record ----------------------------------------------------------------

BASE_KEYS = ["is_generic", "is_union", "is_optional", "is_literal", "is_protocol", "is_callable",
             "nesting_depth", "parameter_count"]


@pytest.mark.parametrize(
    ("text", "extra"),
    [
        ("int", {}),
        ("Optional[int]", {"base_type": "Optional", "type_parameters": ["int"]}),
        ("int | None", {"union_types": ["int", "None"]}),
        # A literal is not generic, so it has no base type or parameters, even inside a union.
        ("Literal['a', 'b']", {}),
        ("Literal[1] | None", {"union_types": ["Literal[1]", "None"]}),
        ("Union[int, str]", {"union_types": ["int", "str"], "base_type": "Union", "type_parameters": ["int", "str"]}),
        ("typing.Callable[[int], str]", {"base_type": "typing.Callable", "type_parameters": ["[int]", "str"]}),
        ("Dict[str, List[int]]", {"base_type": "Dict", "type_parameters": ["str", "List[int]"]}),
        # The last "]" comes before the first "[": a generic with no parameters.
        ("]x[", {"base_type": "]x", "type_parameters": []}),
    ],
)
def test_analyze_type_record(text, extra):
    record = T.analyze_type(text)
    tests = T.type_tests(text)
    assert list(record) == BASE_KEYS + list(extra)
    for key in BASE_KEYS[:6]:
        assert type(record[key]) is bool and record[key] == tests[key]
    assert record["nesting_depth"] == tests["nesting_depth"]
    assert record["parameter_count"] == tests["parameter_count"]
    assert {key: record[key] for key in extra} == extra


# Plain names (no bracket, parenthesis or bar) take a shorter path to the same answers.
@pytest.mark.parametrize(
    "text",
    [case[0] for case in STRING_CASES]
    + ["Protocol", "typing.Protocol", "Callable", "typing.Callable", "CallableType", "None", "Optional", "Union", ")x"],
)
def test_analysis_record_agrees_with_the_textual_tests(text):
    record = T.analyze_type(text)
    tests = T.type_tests(text)
    assert {key: record[key] for key in BASE_KEYS} == {key: tests[key] for key in BASE_KEYS}


# --- rendering ------------------------------------------------------------------------------

@pytest.mark.parametrize(
    ("source", "text"),
    [
        ("Dict[str, int]", "Dict[str, int]"),
        ("typing.Dict[str, typing.Any]", "typing.Dict[str, typing.Any]"),
        ('Optional["User"]', "Optional[User]"),
        ('Literal["a", "b"]', "Literal[a, b]"),
        ('Literal["a"]', "Literal[a]"),
        ("Literal[1, 2]", "Literal[1, 2]"),
        ("Literal[True, 1.5, None]", "Literal[True, 1.5, None]"),
        ('Literal[b"x", 1j, -1]', "Literal[unknown, unknown, unknown]"),
        ("Tuple[int, ...]", "Tuple[int, ...]"),
        ("Callable[[int], str]", "Callable[list[int], str]"),
        ("Callable[..., int]", "Callable[..., int]"),
        ("int | None", "int | None"),
        ("int | str | None", "int | str | None"),
        ('"int | None"', "int | None"),
        ("None", "None"),
        ("()", "tuple[]"),
        ("(int, str)", "tuple[int, str]"),
        ("[int]", "list[int]"),
        ("[int, str]", "list"),
        ("[]", "list"),
        ("int + str", "unknown"),
        ("f()", "unknown"),
        # Inside brackets only names, attributes, subscripts, tuples and constants render.
        ("List[int | None]", "List[unknown]"),
        ("Dict[str, int | None]", "Dict[str, int | None]"),
    ],
)
def test_annotation_text(source, text):
    assert render(source) == text


@pytest.mark.parametrize(
    ("node", "text"),
    [
        # repr fails beyond the interpreter's digit limit
        (ast.Constant(value=10**5000), "unknown"),
        (ast.Constant(value="\ud800"), "unknown"),  # no UTF-8 form
        (ast.Constant(value=frozenset()), "unknown"),
        (without(ast.BinOp(left=ast.Name(id="a"), op=ast.BitOr(), right=ast.Name(id="b")), "op"), "unknown"),
        (without(ast.BinOp(left=ast.Name(id="a"), op=ast.BitOr(), right=ast.Name(id="b")), "right"), "unknown"),
        (ast.Tuple(elts=(ast.Name(id="a"),)), "tuple"),
        (ast.List(elts=None), "list"),
    ],
)
def test_annotation_text_of_unusual_nodes(node, text):
    assert T.annotation_text(node) == text


def test_slice_text():
    assert T.slice_text(annotation("int, str")) == "int, str"
    assert T.slice_text(annotation("'User'")) == "User"
    assert T.slice_text(annotation("[int]")) == "unknown"
    assert T.slice_text(ast.Tuple(elts=None)) == "unknown"


def test_nodes_of_older_interpreters():
    index_node = type("Index", (), {})()
    index_node.value = ast.Name(id="int")
    assert T.slice_text(index_node) == "int"
    str_node = type("Str", (), {})()
    str_node.s = "User"
    assert T.annotation_text(str_node) == "User"


@pytest.mark.parametrize(
    ("node", "error"),
    [
        (without(ast.Name(id="a", ctx=ast.Load()), "id", "ctx"), AttributeError),
        (ast.Name(id=5), TypeError),
        (without(ast.Attribute(value=ast.Name(id="a"), attr="b", ctx=ast.Load()), "attr", "ctx"), AttributeError),
        (without(ast.Subscript(value=ast.Name(id="a"), slice=ast.Name(id="b"), ctx=ast.Load()), "slice", "ctx"),
         AttributeError),
        (without(ast.Constant(value=1), "value"), AttributeError),
    ],
)
def test_required_reads_raise(node, error):
    with pytest.raises(error):
        T.annotation_text(node)


# --- deep input ---------------------------------------------------------------------------

def nested(depth: int, wrap) -> ast.AST:
    node = ast.Name(id="int")
    for _ in range(depth):
        node = wrap(node)
    return node


DEEP_ANNOTATIONS = [
    lambda n: ast.Subscript(value=ast.Name(id="List"), slice=n),
    lambda n: ast.BinOp(left=n, op=ast.BitOr(), right=ast.Name(id="None")),
    lambda n: ast.Attribute(value=n, attr="x"),
    lambda n: ast.List(elts=[n]),
]


@pytest.mark.parametrize("wrap", DEEP_ANNOTATIONS)
def test_deep_annotation_raises_recursion_error(wrap):
    with pytest.raises(RecursionError):
        T.annotation_text(nested(100_000, wrap))


@pytest.fixture
def low_recursion_limit():
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(len(inspect.stack(0)) + 100)
    yield
    sys.setrecursionlimit(old)


def test_a_lowered_recursion_limit_does_not_bound_the_native_walk(low_recursion_limit):
    # The limit counts Python frames; the native walk is bounded by the native stack alone.
    deeper = nested(2_000, DEEP_ANNOTATIONS[0])
    assert T.annotation_text(deeper) == "List[" * 2_000 + "int" + "]" * 2_000


def test_string_tests_handle_long_texts_without_recursion():
    text = "List[" * 100_000 + "int" + "]" * 100_000
    result = T.type_tests(text)
    assert result["nesting_depth"] == 100_000
    assert result["parameter_count"] == 1
    assert T.analyze_type(text)["type_parameters"] == ["List[" * 99_999 + "int" + "]" * 99_999]
