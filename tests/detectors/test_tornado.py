"""Tornado stage: decorators, handler method names and calls on the handler."""

from __future__ import annotations

import pytest


@pytest.mark.parametrize(
    ("decorators", "signature", "body", "expected"),
    [
        ("", "def get(self):", "pass", {"is_handler_method": True, "http_method": "GET"}),
        ("", "async def options(self):", "pass", {"http_method": "OPTIONS", "is_async": True}),
        ("", "def prepare(self):", "pass", {"is_handler_method": True, "http_method": "HANDLER"}),
        ("", "def write_error(self, status_code, **kwargs):", "pass", {"http_method": "HANDLER"}),
        (
            "@tornado.web.authenticated",
            "def show(self):",
            "pass",
            {"is_handler_method": False, "http_method": None, "is_authenticated": True},
        ),
        ("@run_on_executor", "def crunch(self):", "pass", {"uses_executor": True, "is_authenticated": False}),
        ("@gen.coroutine", "def legacy(self):", "tornado.ioloop.IOLoop.current()", {"handler_operations": ["tornado.ioloop.IOLoop.current"]}),
        # only the "tornado." and "RequestHandler" patterns can match a dotted callee name
        (
            "",
            "def post(self):",
            "self.write({'ok': True})\nself.set_status(201)\nBaseRequestHandler.post(self)\nx = tornado.escape.json_decode(b)",
            {"http_method": "POST", "handler_operations": ["BaseRequestHandler.post", "tornado.escape.json_decode"]},
        ),
    ],
)
def test_tornado(stage, snippet, decorators, signature, body, expected):
    info = stage("tornado", snippet(decorators, body, signature))
    assert {key: info[key] for key in expected} == expected


@pytest.mark.parametrize(
    ("decorators", "signature", "body"),
    [
        ("", "def fetch(self):", "self.write('x')\nself.finish()"),
        ("", "def GET(self):", "pass"),
        ("@gen.coroutine", "def legacy(self):", "pass"),  # seen as "coroutine", which is not listed
    ],
)
def test_gate_stays_closed(stage, snippet, decorators, signature, body):
    assert stage("tornado", snippet(decorators, body, signature)) is None


def test_key_order(stage, snippet):
    info = stage("tornado", snippet("@authenticated", "pass", "async def delete(self, item_id):"))
    assert list(info.items()) == [
        ("is_handler_method", True),
        ("http_method", "DELETE"),
        ("is_authenticated", True),
        ("is_async", True),
        ("uses_executor", False),
        ("handler_operations", []),
    ]


def test_example_app(example_document):
    functions = example_document("tornado_app.py")["functions"]
    info = {name: record["tornado_info"] for name, record in functions.items() if record["is_tornado"]}
    assert {name: (i["http_method"], i["handler_operations"]) for name, i in info.items()} == {
        "get": ("GET", []),
        "make_app": (None, ["tornado.web.Application"]),
    }
