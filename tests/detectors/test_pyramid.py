"""Pyramid stage: view decorators and the request/response calls of the body."""

from __future__ import annotations

import pytest


@pytest.mark.parametrize(
    ("decorators", "body", "expected"),
    [
        ("@view_config(route_name='home', renderer='json')", "pass", {"is_view": True, "route_name": None, "renderer": None}),
        ("@notfound_view_config()", "pass", {"is_view": True}),
        ("@pyramid_tm_hook", "pass", {"is_view": True}),
        (
            "",
            "data = request.get_json()\nrequest.session.flash('saved')\nreturn HTTPFound(location='/')",
            {"is_view": False, "request_operations": ["request.get_json", "request.session.flash"], "response_operations": ["HTTPFound"]},
        ),
        (
            "@view_config(route_name='item')",
            "log.info('x')\nreturn Response('ok')\nraise HTTPNotFound()",
            # "Response(" holds a parenthesis, which a callee name never has
            {"request_operations": [], "response_operations": []},
        ),
        ("", "config = pyramid.config.Configurator()", {"is_view": False, "response_operations": []}),
    ],
)
def test_pyramid(stage, snippet, decorators, body, expected):
    info = stage("pyramid", snippet(decorators, body))
    assert {key: info[key] for key in expected} == expected


@pytest.mark.parametrize(
    ("decorators", "body"),
    [
        ("", "return Response('ok')"),
        ("", "config.add_route('home', '/')"),
        ("@route_config", "pass"),
    ],
)
def test_gate_stays_closed(stage, snippet, decorators, body):
    assert stage("pyramid", snippet(decorators, body)) is None


def test_key_order(stage, snippet):
    info = stage("pyramid", snippet("@view_defaults(renderer='json')", "request.response.set_cookie('a', 'b')"))
    assert list(info.items()) == [
        ("is_view", True),
        ("route_name", None),
        ("route_path", None),
        ("http_methods", []),
        ("renderer", None),
        ("permission", None),
        ("context", None),
        ("request_operations", ["request.response.set_cookie"]),
        ("response_operations", []),
    ]


def test_example_app(example_document):
    functions = example_document("pyramid_app.py")["functions"]
    info = {name: record["pyramid_info"] for name, record in functions.items() if record["is_pyramid"]}
    assert {name: (i["is_view"], i["request_operations"], i["response_operations"]) for name, i in info.items()} == {
        "home": (True, ["request.response.headers.update"], []),
        "add_note": (True, [], ["HTTPFound"]),
        "not_found": (True, [], []),
        "delete_note": (False, ["request.matchdict.get"], ["HTTPFound"]),
    }
