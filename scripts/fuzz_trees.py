"""Feed the analyzer syntax trees with fields replaced by odd values.

Each round parses a file of the standard library, overwrites a few random fields of random
nodes (with None, numbers, strings without a UTF-8 form, lists, other nodes of the same tree,
or the node itself or one of its ancestors, so cycles too) or deletes them, and hands the tree to analyze_python_code in place of the
parser's. Every outcome must be a document or an ordinary Python exception; the run fails on
the module's internal-error type, and a crash ends the process. Meant to run against a build
with AddressSanitizer and UBSan (see docs/DEVELOPING.md).

    python scripts/fuzz_trees.py [--seed N] [--rounds N]
"""

from __future__ import annotations

import argparse
import ast
import os
import random
import sys
import sysconfig
from collections import Counter

import vyr_utils


def corpus() -> list[str]:
    root = sysconfig.get_paths()["stdlib"]
    paths = []
    for folder, _, names in os.walk(root):
        if "site-packages" not in folder:
            paths += [os.path.join(folder, name) for name in names if name.endswith(".py")]
    return sorted(paths)


def bare(node_class: type) -> ast.AST:
    """A node without any of its fields (made without the constructor, which warns from 3.13)."""
    return node_class.__new__(node_class)


def odd_values() -> list[object]:
    return [None, 0, 1, -1, 2**70, True, 1.5, "x", "\ud800", b"b", [], [1, 2], (), {}, {"a": 1},
            ast.AST(), bare(ast.Name), ast.Constant(value=None), bare(ast.Call), bare(ast.Attribute), ast.Load(),
            object()]


def ancestors_of(tree: ast.AST) -> dict[int, list[ast.AST]]:
    """For every node (by id), the nodes above it, nearest first."""
    above: dict[int, list[ast.AST]] = {id(tree): []}
    for node in ast.walk(tree):  # parents come before their children
        for child in ast.iter_child_nodes(node):
            above.setdefault(id(child), [node] + above[id(node)])
    return above


def cycle_value(node: ast.AST, field: str, above: dict[int, list[ast.AST]], rng: random.Random) -> object:
    """The node itself or one of its ancestors, as the field's value (inside a list for a list
    field), so that walking the field leads back to where it started."""
    target = rng.choice([node] + above.get(id(node), []))
    current = getattr(node, field, None)
    if isinstance(current, list):
        return current + [target] if current and rng.random() < 0.5 else [target] + current
    return target


def mutate(tree: ast.AST, rng: random.Random) -> None:
    nodes = list(ast.walk(tree))
    above = ancestors_of(tree)
    odd = odd_values()
    for _ in range(rng.randint(1, 8)):
        node = rng.choice(nodes)
        fields = list(node._fields) + list(getattr(node, "_attributes", ()))
        if not fields:
            continue
        field = rng.choice(fields)
        roll = rng.random()
        if roll < 0.1:
            # Only what the instance holds can be deleted; a class default stays readable.
            if field in vars(node):
                delattr(node, field)
            continue
        if roll < 0.45:
            value = rng.choice(odd)
        elif roll < 0.7:
            value = rng.choice(nodes)
        elif roll < 0.85:
            value = cycle_value(node, field, above, rng)
        else:
            value = [rng.choice(nodes + odd) for _ in range(rng.randint(0, 3))]
        setattr(node, field, value)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=1000)
    options = parser.parse_args()

    rng = random.Random(options.seed)
    paths = corpus()
    real_parse = ast.parse
    outcomes: Counter[str] = Counter()
    panics = 0
    for _ in range(options.rounds):
        path = rng.choice(paths)
        try:
            with open(path, encoding="utf-8") as handle:
                source = handle.read()
            tree = real_parse(source)
        except (OSError, UnicodeDecodeError, SyntaxError, ValueError):
            continue
        mutate(tree, rng)
        ast.parse = lambda *args, **kwargs: tree
        try:
            document = vyr_utils.analyze_python_code(source, path)
            outcomes["document" if document.get("success") else "failed document"] += 1
        except Exception as error:  # every ordinary exception is an acceptable outcome
            outcomes[type(error).__name__] += 1
            if type(error).__name__ == "PanicException":
                panics += 1
                print(f"internal error on {path}: {error}", file=sys.stderr)
        finally:
            ast.parse = real_parse
    print(dict(outcomes))
    return 1 if panics else 0


if __name__ == "__main__":
    sys.exit(main())
