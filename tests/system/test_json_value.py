"""Python values converted to JSON values, and the compact writer of the job documents."""

from __future__ import annotations

import datetime
import json
import math
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _vyr_testing as hooks


class Text:
    """An object whose str() is the given text; its repr names it."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text

    def __repr__(self):
        return f"Text({self.text})"


class Unprintable:
    def __str__(self):
        raise ValueError("no str")

    def __repr__(self):
        raise ValueError("no repr")


class ReprNotText(Unprintable):
    def __repr__(self):
        return 5


class IndexOnly:
    def __index__(self):
        return 7


class FailingIndex:
    def __index__(self):
        raise ValueError("no index")

    def __repr__(self):
        return "FailingIndex()"


class FloatOnly:
    def __float__(self):
        return 2.5


class MinusOne:
    def __float__(self):
        return -1.0


class DateLike:
    year = month = day = 1

    def isoformat(self):
        return "0001-01-01"


class IsoNotText(DateLike):
    def isoformat(self):
        return 5

    def __repr__(self):
        return "IsoNotText()"


class YearFails(DateLike):
    @property
    def year(self):
        raise AttributeError("no year")

    def __repr__(self):
        return "YearFails()"


class Decimal_:
    """A type named Decimal whose str() is its value."""

    def __str__(self):
        return "12.5 units"


Decimal_.__name__ = "Decimal"


def tagged(kind, value, field="value"):
    return json.dumps({"__type__": kind, field: value}, separators=(",", ":"))


CONVERSIONS = [
    (None, "null"),
    (True, "true"),
    (False, "false"),
    (3, "3"),
    (-(2**63), "-9223372036854775808"),
    (2**63, "9223372036854775808"),
    (2**64 - 1, "18446744073709551615"),
    (2**64, "1.8446744073709552e19"),
    (-(2**63) - 1, "-9.223372036854776e18"),
    (10**400, tagged("large_int", "1" + "0" * 400)),
    (-(10**400), tagged("large_int", "-1" + "0" * 400)),
    (IndexOnly(), "7"),
    (FailingIndex(), '"FailingIndex()"'),
    (1.5, "1.5"),
    (FloatOnly(), "2.5"),
    (MinusOne(), "-1.0"),
    (Fraction(1, 4), "0.25"),
    (float("nan"), '"nan"'),
    (float("-inf"), '"-inf"'),
    (Decimal("NaN"), tagged("decimal", "NaN")),
    (Decimal("-Infinity"), tagged("decimal", "-Infinity")),
    (Decimal("1.5"), "1.5"),
    (Decimal_(), tagged("decimal", "12.5 units")),
    (complex(1, 2), tagged("complex", "(1+2j)")),
    (Text("2+3J"), tagged("complex", "2+3J")),
    (Text("John"), '"Text(John)"'),
    (b"abc", tagged("bytes", "YWJj", "data")),
    (b"\xff\x00", tagged("bytes", "/wA=", "data")),
    (bytearray(), tagged("bytearray", "", "data")),
    (bytearray(b"ab"), tagged("bytearray", "YWI=", "data")),
    ("caf\u00e9", '"caf\u00e9"'),
    ("x\ud800y\udfff", '"x\ufffdy\ufffd"'),
    ({1: "a", "1": "b"}, '{"1":"b"}'),
    ({None: 1, (1, 2): 2, Unprintable(): 3}, '{"(1, 2)":2,"<key>":3,"None":1}'),
    ({"\ud800": 1}, '{"\ufffd":1}'),
    ({3}, "[3]"),
    (frozenset([3]), '"frozenset({3})"'),
    ((1, "a", None), '[1,"a",null]'),
    ([], "[]"),
    ({}, "{}"),
    (datetime.datetime(2024, 1, 31, 12, 30), tagged("datetime", "2024-01-31T12:30:00")),
    (datetime.date(2024, 1, 31), tagged("datetime", "2024-01-31")),
    (DateLike(), tagged("datetime", "0001-01-01")),
    (IsoNotText(), '"IsoNotText()"'),
    (YearFails(), '"YearFails()"'),
    (datetime.time(1, 2), '"datetime.time(1, 2)"'),
    (Text("12345678901234567890"), tagged("large_int", "12345678901234567890")),
    (Text("-9223372036854775809"), tagged("large_int", "-9223372036854775809")),
    (Text("9223372036854775807"), '"Text(9223372036854775807)"'),
    (Text("-"), '"Text(-)"'),
    (Text(""), '"Text()"'),
    (Text("2024-01-31"), '"Text(2024-01-31)"'),
    (Text("1-2"), '"Text(1-2)"'),
    (..., '"Ellipsis"'),
    (Unprintable(), '"<unserializable>"'),
    (ReprNotText(), '"<unserializable>"'),
]


@pytest.mark.parametrize("value, expected", CONVERSIONS, ids=lambda v: repr(v)[:40] if isinstance(v, str) else None)
def test_conversion_and_writing(value, expected):
    assert hooks.json_dumps(value) == expected


@pytest.mark.parametrize(
    "value, expected",
    [(True, True), (1, 1), (2**63, 2**63), (1e20, 1e20), (2**64, float(2**64)), ("t", "t"), (None, None)],
)
def test_converted_values_keep_their_json_type(value, expected):
    converted = hooks.to_json_value(value)
    assert converted == expected and type(converted) is type(expected)


def test_numpy_scalars():
    numpy = pytest.importorskip("numpy")
    values = [numpy.bool_(True), numpy.int64(-5), numpy.uint64(2**64 - 1), numpy.float64(1.5), numpy.float32(0.5)]
    assert hooks.json_dumps(values) == "[true,-5,18446744073709551615,1.5,0.5]"


@pytest.mark.parametrize(
    "value, expected",
    [(100.0, "100.0"), (1e20, "1e20"), (9.223372036854776e18, "9.223372036854776e18"), (1.5, "1.5"),
     (-0.0, "-0.0"), (0.1, "0.1"), (1e16, "1e16"), (1e15, "1000000000000000.0"), (123.456, "123.456"),
     (0.0001, "0.0001"), (1e-05, "1e-05"), (-2.5e-300, "-2.5e-300"), (5e-324, "5e-324"),
     (1.7976931348623157e308, "1.7976931348623157e308")],
)
def test_float_forms(value, expected):
    assert hooks.json_dumps(value) == expected


@given(st.floats(allow_nan=False, allow_infinity=False))
def test_floats_are_shortest_round_trip_with_a_point_or_exponent(value):
    text = hooks.json_dumps(value)
    assert text == repr(value).replace("e+", "e")
    assert float(text) == value and ("." in text or "e" in text)


def test_object_keys_come_out_in_byte_order():
    value = {"b": 1, "a": {"z": 1, "Z": 2, "\u00e9": 3, "a": 4, "": 5}, "B": [{"y": 0, "x": 1}]}
    assert hooks.json_dumps(value) == '{"B":[{"x":1,"y":0}],"a":{"":5,"Z":2,"a":4,"z":1,"\u00e9":3},"b":1}'


@pytest.mark.parametrize(
    "data, expected",
    [(b'a"b\\c', r'"a\"b\\c"'), (b"\b\f\n\r\t", r'"\b\f\n\r\t"'), (b"\x00\x1f\x7f", '"\\u0000\\u001f\x7f"'),
     ("\u00e9\u20ac\U0001f600".encode(), '"\u00e9\u20ac\U0001f600"'), (b"/", '"/"')],
)
def test_texts_are_written_with_json_escapes(data, expected):
    written = hooks.dump_text(data)
    assert written == expected and json.loads(written) == data.decode()


@pytest.mark.parametrize(
    "data",
    [b"\xff", b"a\x80", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\xf0\x9f\x98"],
    ids=["invalid-byte", "lone-continuation", "overlong-2", "overlong-3", "surrogate", "above-max", "cut-3", "cut-4"],
)
def test_text_that_is_not_utf8_cannot_be_written(data):
    with pytest.raises(ValueError, match="not valid UTF-8"):
        hooks.dump_text(data)


def self_list():
    value = [1]
    value.append(value)
    return value


def self_dict():
    value = {"a": 1}
    value["self"] = value
    return value


def indirect():
    inner = [1]
    outer = {"inner": inner}
    inner.append(outer)
    return [outer]


@pytest.mark.parametrize(
    "build, expected",
    [(self_list, '[1,"[1, [...]]"]'), (self_dict, '{"a":1,"self":"{\'a\': 1, \'self\': {...}}"}'),
     (indirect, '[{"inner":[1,"{\'inner\': [1, {...}]}"]}]')],
)
def test_a_container_met_inside_itself_is_written_as_its_repr(build, expected):
    assert hooks.json_dumps(build()) == expected


def test_a_container_met_twice_without_a_cycle_is_converted_twice():
    shared = [1, {"k": (2,)}]
    assert hooks.json_dumps([shared, shared]) == '[[1,{"k":[2]}],[1,{"k":[2]}]]'


def nested_lists(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def nested_dicts(depth):
    value = {}
    for _ in range(depth):
        value = {"k": value}
    return value


@pytest.mark.parametrize("build, opening, closing", [(nested_lists, "[", "]"), (nested_dicts, '{"k":', "}")])
def test_deep_nesting_is_cut_at_the_recursion_bound(build, opening, closing):
    text = hooks.json_dumps(build(100_000))
    levels = text.count(opening)
    assert 0 < levels < 100_000
    # The container at the bound is its repr, which is itself too deep to make.
    assert text == opening * levels + '"<unserializable>"' + closing * levels


def test_moderate_nesting_is_converted_whole():
    assert hooks.json_dumps(nested_lists(50)) == "[" * 51 + "]" * 51


class Shrinker:
    """Empties `target` when converted."""

    def __init__(self, target):
        self.target = target

    def __index__(self):
        self.target.clear()
        return 1


def test_containers_changed_during_conversion():
    items = [None, 2, 3]
    items[0] = Shrinker(items)
    assert hooks.json_dumps(items) == "[1]"
    mapping = {"a": None, "b": 2}
    mapping["a"] = Shrinker(mapping)
    assert hooks.json_dumps(mapping) == '{"a":1}'


class Grower:
    def __init__(self):
        self.target = set()

    def __index__(self):
        self.target.add(len(self.target))
        return 1


def test_a_set_changed_while_read_is_written_as_its_repr():
    grower = Grower()
    grower.target.add(grower)
    assert hooks.json_dumps(grower.target).startswith('"{')


def test_subclasses_of_containers_and_texts_are_converted():
    class Mapping(dict):
        pass

    class Items(list):
        pass

    class Name(str):
        pass

    assert hooks.json_dumps(Mapping(b=Items([Name("x")]), a=(1,))) == '{"a":[1],"b":["x"]}'


json_values = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**63), 2**64 - 1) | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(),
    lambda children: st.lists(children, max_size=4) | st.dictionaries(st.text(), children, max_size=4),
    max_leaves=30,
)

hashables = st.none() | st.booleans() | st.integers() | st.text() | st.binary() | st.floats() | st.dates()
any_values = st.recursive(
    hashables | st.complex_numbers() | st.decimals() | st.datetimes() | st.fractions() | st.binary().map(bytearray)
    | st.text(st.characters(min_codepoint=0xD7F0, max_codepoint=0xE010)),
    lambda children: st.lists(children, max_size=4) | st.tuples(children, children) | st.sets(hashables, max_size=3)
    | st.frozensets(hashables, max_size=3) | st.dictionaries(hashables, children, max_size=4),
    max_leaves=30,
)


def strict_json(text):
    def refuse(constant):
        raise AssertionError(f"not JSON: {constant}")

    return json.loads(text, parse_constant=refuse)


@settings(max_examples=300)
@given(json_values)
def test_values_json_holds_come_back_unchanged(value):
    assert strict_json(hooks.json_dumps(value)) == value


@settings(max_examples=300)
@given(any_values)
def test_any_nested_value_converts_to_strict_json(value):
    converted = strict_json(hooks.json_dumps(value))
    assert converted == hooks.to_json_value(value)
    if isinstance(value, float) and not math.isfinite(value):
        assert converted == repr(value)
