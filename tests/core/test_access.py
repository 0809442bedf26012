"""Rules of the node-access layer that every analysis relies on."""

import ast
import gc
import subprocess
import sys

import pytest

import _vyr_testing as hooks


def without(node, *fields):
    """`node` with `fields` deleted from its instance: a node built with a field omitted,
    the same on every interpreter (from 3.13 the constructor fills omitted fields in)."""
    for field in fields:
        del node.__dict__[field]
    return node


@pytest.mark.parametrize(
    "a, b, expected",
    [(1, 3, 33), (2, 3, 66), (29, 100, 28), (57, 100, 56), (58, 100, 57), (29, 50, 57), (7, 100, 7),
     (5, 0, 0), (5, -2, 0), (0, 7, 0), (3, 3, 100), (2**40, 1, 2**31 - 1), (-(2**40), 1, -(2**31)),
     (1, 2**62, 0), (2**62, 2**62, 100), (-1, 3, -33), (1, -(2**63), 0), (2**63 - 1, 1, 2**31 - 1)],
)
def test_truncated_percentage_divides_first_and_truncates(a, b, expected):
    assert hooks.truncated_percentage(a, b) == expected


@pytest.mark.parametrize(
    "value, default, expected",
    [(True, False, True), (False, True, False), (1, False, False), (0, True, True), (None, True, True),
     ("yes", False, False)],
)
def test_flag_of_accepts_only_booleans(value, default, expected):
    assert hooks.flag_of(value, default) is expected


@pytest.mark.parametrize(
    "value, expected",
    [(5, 5), (-7, -7), (True, 1), (2**31 - 1, 2**31 - 1), (-(2**31), -(2**31)), (2**31, 0), (-(2**31) - 1, 0),
     (2**70, 0), (3.0, 0), ("3", 0), (None, 0)],
)
def test_int_of_keeps_32_bit_integers_only(value, expected):
    assert hooks.int_of(value) == expected


@pytest.mark.parametrize(
    "source, expected",
    [("a", "a"), ("a.b.c", "a.b.c"), ("a[0].b", "unknown.b"), ("f()", "unknown"), ("get_app().route", "unknown.route"),
     ("os.path.join", "os.path.join"),
     ("(a or b).c", "unknown.c"), ("'s'.join", "unknown.join"), ("a.b().c.d", "unknown.c.d"), ("a[0]", "unknown"),
     ("(yield).x", "unknown.x"), ("café.naïve", "café.naïve")],
)
def test_dotted_name(source, expected):
    assert hooks.dotted_name(ast.parse(source, mode="eval").body) == expected


def test_dotted_name_of_a_long_chain_needs_no_recursion():
    chain = ".".join(["a"] * 400)
    assert hooks.dotted_name(ast.parse(chain, mode="eval").body) == chain


class RenamedName(ast.Name):
    pass


class Shapeshifter:
    """Reports a different class on every read of __class__."""

    count = 0

    @property
    def __class__(self):
        Shapeshifter.count += 1
        return type(f"Fake{Shapeshifter.count}", (), {})


def test_node_kind_is_the_class_name_never_a_parent_class():
    assert hooks.node_kind(ast.Name(id="x")) == ("Name", True)
    assert hooks.node_kind(RenamedName(id="x")) == ("RenamedName", False)


def test_node_kind_reads_an_overridden_class_attribute_every_time():
    first, second = hooks.node_kind(Shapeshifter()), hooks.node_kind(Shapeshifter())
    assert first[0] != second[0] and not first[1]


def test_node_kind_failures_raise():
    class Broken:
        @property
        def __class__(self):
            raise ValueError("no class")

    with pytest.raises(ValueError, match="no class"):
        hooks.node_kind(Broken())


@pytest.mark.parametrize(
    "node, error",
    [(without(ast.Name(id="a", ctx=ast.Load()), "id", "ctx"), AttributeError),
     (without(ast.Attribute(value=ast.Name(id="a"), attr="x", ctx=ast.Load()), "value", "ctx"), AttributeError),
     (ast.Name(id=3), TypeError),
     (ast.Attribute(value=ast.Name(id="a"), attr=b"x"), TypeError)],
)
def test_failed_reads_of_a_chain_raise(node, error):
    with pytest.raises(error):
        hooks.dotted_name(node)


def test_subclassed_nodes_from_a_patched_parser_are_not_dispatched(parser_replaced):
    import vyr_utils

    class SneakyImport(ast.Import):
        pass

    real_parse = ast.parse

    def parse(source):
        tree = real_parse(source)
        tree.body = [SneakyImport(names=node.names, lineno=node.lineno) for node in tree.body]
        return tree

    with parser_replaced(parse):
        document = vyr_utils.analyze_python_code("import os\n", None)
    assert document["success"] and document["imports"] == {}


def test_node_fields_are_read_as_the_interpreter_reads_them(parser_replaced):
    """A field that a node class serves through a property wins over the instance dictionary,
    and a field missing from the instance falls back to the class, exactly as getattr does."""
    import vyr_utils

    class Import(ast.Import):  # same name as the parser's class, so it is dispatched as one
        names = property(lambda self: [ast.alias(name="from_property")])

    real_parse = ast.parse

    def parse(source):
        tree = real_parse(source)
        # Built without the constructor, which from 3.13 would assign the omitted `names`
        # a default through the read-only property.
        shadowed = Import.__new__(Import)
        shadowed.__dict__.update(lineno=1, names=[ast.alias(name="from_instance_dict")])
        assign = tree.body[1]
        del assign.__dict__["type_comment"]  # the class default None answers instead
        tree.body = [shadowed, assign]
        return tree

    with parser_replaced(parse):
        document = vyr_utils.analyze_python_code("import os\nX = 1\n", None)
    assert document["success"], document.get("error")
    assert list(document["imports"]) == ["from_property"]
    assert list(document["constants"]) == ["X"]


def test_a_cyclic_attribute_chain_raises_instead_of_looping():
    single = ast.Attribute(value=None, attr="x", ctx=ast.Load())
    single.value = single
    first = ast.Attribute(value=None, attr="a", ctx=ast.Load())
    second = ast.Attribute(value=None, attr="b", ctx=ast.Load())
    first.value, second.value = second, first
    entry = ast.Attribute(value=first, attr="c", ctx=ast.Load())  # the cycle starts one step in
    for node in (single, first, entry):
        with pytest.raises(RecursionError, match="cyclic attribute chain"):
            hooks.dotted_name(node)


def fresh_node(kind, depth):
    """An instance of a brand-new class named `kind`; reading its `value` frees the class of the
    node read two steps earlier and creates the next one, often at that freed class's address."""

    def value(self):
        if depth < 0:
            raise AssertionError("a Name node was read as an Attribute")
        gc.collect()
        return fresh_node("Name" if depth == 0 else "Attribute", depth - 1)

    return type(kind, (), {"attr": "a", "id": "root", "value": property(value)})()


def test_the_kind_of_a_class_freed_during_a_call_is_not_given_to_a_new_class():
    for _ in range(30):
        assert hooks.dotted_name(fresh_node("Attribute", 5)) == "root" + ".a" * 6


# Analyses a tree nested 9,000 deep (below the native recursion limit of 3.13, so there only the
# stack floor can stop it) on a thread with a 256 KiB stack, and prints how that ended. The tree
# is built and freed on the main thread.
SMALL_STACK_SCRIPT = """
import ast, sys, threading, _vyr_testing
depth = 9_000
if sys.argv[1] == "expression":
    expr = ast.Constant(value=1)
    for _ in range(depth):
        expr = ast.BinOp(left=expr, op=ast.Add(), right=ast.Constant(value=1))
    node = ast.FunctionDef(name="f", args=ast.arguments(), body=[ast.Return(value=expr)], decorator_list=[])
    call = lambda: _vyr_testing.analyze_body_node(node, "f")
else:
    node = ast.Name(id="int", ctx=ast.Load())
    for _ in range(depth):
        node = ast.Subscript(value=ast.Name(id="List", ctx=ast.Load()), slice=node, ctx=ast.Load())
    call = lambda: _vyr_testing.annotation_text(node)
outcome = []
def run():
    try:
        call()
        outcome.append("analysed")
    except RecursionError as exc:
        outcome.append(f"RecursionError: {exc}")
threading.stack_size(256 * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(outcome[0])
"""


@pytest.mark.parametrize("walk", ["expression", "annotation"])
def test_deep_input_on_a_thread_with_a_small_stack_raises_instead_of_crashing(walk):
    result = subprocess.run([sys.executable, "-c", SMALL_STACK_SCRIPT, walk],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, f"exit status {result.returncode}: {result.stderr[-2000:]}"
    assert result.stdout.startswith("RecursionError: maximum recursion depth exceeded"), result.stdout


def imported_names(parser_replaced, node_class):
    """The import names the analyzer reports for a module holding one `node_class` node, built
    without the constructor and given "from_instance_dict" in its instance dictionary."""
    import vyr_utils

    real_parse = ast.parse

    def parse(source):
        tree = real_parse(source)
        node = node_class.__new__(node_class)
        node.__dict__.update(lineno=1, names=[ast.alias(name="from_instance_dict")])
        tree.body = [node]
        return tree

    with parser_replaced(parse):
        document = vyr_utils.analyze_python_code("import os\n", None)
    assert document["success"], document.get("error")
    return list(document["imports"])


def shadow_names(cls):
    cls.names = property(lambda self: [ast.alias(name="from_property")])


def unshadow_names(cls):
    del cls.names


def rename_to_import(cls):
    cls.__name__ = "Import"


@pytest.mark.parametrize(
    "change, changed_on, before, after",
    [
        (shadow_names, "class", ["from_instance_dict"], ["from_property"]),
        (shadow_names, "base", ["from_instance_dict"], ["from_property"]),
        (unshadow_names, "class", ["from_property"], ["from_instance_dict"]),
        (rename_to_import, "class", [], ["from_instance_dict"]),
    ],
)
def test_a_class_changed_between_calls_is_read_as_it_is_now(parser_replaced, change, changed_on, before, after):
    """What the reads learn about a node class outlives a call; a change of the class or of a
    base between two calls must show in the second."""
    base = type("Base", (ast.Import,), {})
    cls = type("Import" if change is not rename_to_import else "Sneaky", (base,), {})
    if change is unshadow_names:
        shadow_names(cls)
    assert imported_names(parser_replaced, cls) == before
    change(cls if changed_on == "class" else base)
    assert imported_names(parser_replaced, cls) == after


def test_the_kind_of_a_class_freed_between_calls_is_not_given_to_a_new_class():
    for round_ in range(30):
        name = "Name" if round_ % 2 == 0 else "Other"
        node = type(name, (ast.AST,), {})()
        assert hooks.node_kind(node) == (name, name == "Name")
        del node
        gc.collect()


@pytest.mark.parametrize(
    "entry, expected",
    [("absent", "document"), (None, ImportError), ("stand-in", "stand-in"), ("module __getattr__", "stand-in"),
     ("module subclass", "stand-in")],
)
def test_the_parser_is_the_ast_module_of_sys_modules(monkeypatch, entry, expected):
    """The module named "ast" in sys.modules parses, imported first when it is absent; a None
    there makes the import fail. Its `parse` is read as an attribute, whatever provides it."""
    import types

    import vyr_utils

    def refuse(source):
        raise SyntaxError("stand-in")

    vyr_utils.analyze_python_code("", None)  # the real module is known before it is replaced
    if entry == "absent":
        monkeypatch.delitem(sys.modules, "ast")
    elif entry is None:
        monkeypatch.setitem(sys.modules, "ast", None)
    else:
        stand_in = types.ModuleType("ast")
        if entry == "stand-in":
            stand_in.parse = refuse
        elif entry == "module __getattr__":
            stand_in.__getattr__ = lambda name: refuse if name == "parse" else None
        else:
            stand_in = type("ParsingModule", (types.ModuleType,), {"parse": property(lambda self: refuse)})("ast")
        monkeypatch.setitem(sys.modules, "ast", stand_in)
    if expected is ImportError:
        with pytest.raises(ImportError):
            vyr_utils.analyze_python_code("x = 1\n", None)
        return
    document = vyr_utils.analyze_python_code("x = 1\n", None)
    if expected == "stand-in":
        assert document["error"] == "Parse error: SyntaxError: stand-in"
    else:
        assert document["success"] and list(document["constants"]) == ["x"]


def reorder_fields(node):
    items = list(node.__dict__.items())
    node.__dict__.clear()
    node.__dict__.update(reversed(items))


def copy_field_names(node):
    # Keys equal to the field names but not the same objects.
    items = list(node.__dict__.items())
    node.__dict__.clear()
    node.__dict__.update({"".join(list(key)): value for key, value in items})


def reinsert_first_field(node):
    for first in list(node.__dict__)[:1]:
        node.__dict__[first] = node.__dict__.pop(first)


@pytest.mark.parametrize("change", [reorder_fields, copy_field_names, reinsert_first_field])
def test_fields_are_found_wherever_they_sit_in_the_instance_dictionary(parser_replaced, change):
    """The parser puts the fields of every node of a class in the same order, which reads rely
    on for speed; nodes with another order, or with keys that are equal but other objects, read
    the same."""
    import vyr_utils

    source = (
        "import os\n"
        "def f(a, b=[1]) -> int:\n"
        "    '''Returns.'''\n"
        "    for x in a:\n"
        "        os.path.join(x, key=b)\n"
        "    return len(a)\n"
        "class C:\n"
        "    def m(self):\n"
        "        self.x = f(1)\n"
    )
    expected = vyr_utils.analyze_python_code(source, None)
    real_parse = ast.parse

    def parse(text):
        tree = real_parse(text)
        for node in ast.walk(tree):
            change(node)
        return tree

    # Analysed twice: the first time after plain trees, the second after changed ones.
    for _ in range(2):
        with parser_replaced(parse):
            assert vyr_utils.analyze_python_code(source, None) == expected


def give_instance_field(node, cls):
    node.id = "instance"
    return node


def give_class_default(node, cls):
    cls.id = "instance"
    return node


def give_getattr_hook(node, cls):
    def __getattr__(self, name):
        if name == "id":
            return "instance"
        raise AttributeError(name)

    cls.__getattr__ = __getattr__
    return node


@pytest.mark.parametrize("give", [give_instance_field, give_class_default, give_getattr_hook])
def test_a_field_once_absent_from_a_class_is_read_when_a_node_or_the_class_gains_it(parser_replaced, give):
    """A tolerant read remembers that a class has no attribute of a name; a later node holding
    it in its instance dictionary, or the class gaining a default or a lookup hook, must show.
    The class-level target of the assignment has no `id` unless given one, and with `__new__`
    an assigned name containing "instance" marks a singleton."""
    import vyr_utils

    source = (
        "class Registry:\n"
        "    def __new__(cls):\n"
        "        return Registry.instance\n"
        "    Registry.instance = None\n"
    )
    cls = type("Attribute", (ast.Attribute,), {})
    real_parse = ast.parse

    def singleton(change):
        def parse(text):
            tree = real_parse(text)
            for node in ast.walk(tree):
                if type(node) is ast.Attribute:
                    node.__class__ = cls  # the method's body walk reads the class's kind
            assign = tree.body[0].body[1]
            assign.targets = [change(assign.targets[0], cls)]
            return tree

        with parser_replaced(parse):
            document = vyr_utils.analyze_python_code(source, None)
        return document["classes"]["Registry"]["design_patterns"]["singleton_class"]

    assert [singleton(lambda node, cls: node) for _ in range(2)] == [False, False]
    assert singleton(give) is True
