"""Sanic: the route stage, the handler stage, and how the two share sanic_info/is_sanic."""

from __future__ import annotations

import pytest


@pytest.mark.parametrize(
    ("decorators", "expected"),
    [
        (
            "@app.get('/users/<user_id:int>')",
            {"route_type": "http_endpoint", "http_method": "GET", "route_path": "/users/<user_id:int>"},
        ),
        ("@bp.post(USERS)", {"http_method": "POST", "route_path": None, "blueprint_name": None}),
        ("@app.websocket('/feed')", {"route_type": "websocket", "is_websocket": True, "route_path": "/feed"}),
        ("@app.middleware('request')", {"route_type": "middleware", "is_middleware": True, "middleware_type": "request"}),
        (
            "@app.listener('before_server_start')",
            {"route_type": "listener", "is_listener": True, "listener_event": "before_server_start"},
        ),
        ("@app.after_server_stop", {"route_type": "listener", "is_listener": True, "listener_event": None}),
        (
            "@app.exception(NotFound, 'ServerError', 500)",
            {"route_type": "exception_handler", "is_exception_handler": True, "exception_types": ["NotFound", "ServerError"]},
        ),
        ("@app.static('/static', './static')", {"route_type": "static_files", "route_path": "/static", "static_file_path": "./static"}),
        ("@app.static('/favicon.ico')", {"route_type": "static_files", "route_path": None}),
        # "target" contains "get": once another decorator opens the gate it is a GET route
        ("@app.listener('main_process_start')\n@target", {"route_type": "http_endpoint", "http_method": "GET", "is_listener": True}),
        ("@sanic_cors_hook", {"route_type": "unknown"}),
    ],
)
def test_route_rules(stage, snippet, decorators, expected):
    info = stage("sanic_routes", snippet(decorators))
    assert {key: info[key] for key in expected} == expected
    assert ("static_file_path" in info) is ("static_file_path" in expected)
    if "static_file_path" in info:
        assert list(info)[-1] == "static_file_path"


@pytest.mark.parametrize("decorators", ["@app.route('/')", "@authorized", "@app.get_thing", ""])
def test_route_gate_stays_closed(stage, snippet, decorators):
    assert stage("sanic_routes", snippet(decorators)) is None


@pytest.mark.parametrize(
    ("signature", "body_params"),
    [
        ("async def f(request: Request, user_id: int):", ["request"]),
        ("async def f(req: sanic.request.Request, other: Optional[Request]):", ["req", "other"]),
        ("async def f(request, *, extra: Request):", []),
    ],
)
def test_route_parameters(stage, snippet, signature, body_params):
    info = stage("sanic_routes", snippet("@app.get('/')", signature=signature))
    assert info["body_params"] == body_params
    assert info["path_params"] == [] and info["query_params"] == []


@pytest.mark.parametrize(
    ("body", "responses", "requests", "async_operations"),
    [
        ("return json({'ok': True})", ["json"], [], []),
        ("return response.text('hi')", ["text"], [], []),
        ("return sanic.response.redirect('/')", ["redirect"], [], []),
        ("return {'a': 1}", ["dict"], [], []),
        ("return 'plain'", ["string"], [], []),
        ("return result", [], [], []),
        (
            """
            data = request.json.get('x')
            body = request.form.getlist('tags')
            request.files.get('upload')
            page = request.get_args()
            if data:
                items = await_all(tasks)
            else:
                return await file('x')
            """,
            [],
            ["json", "form", "files"],
            ["await_all"],
        ),
    ],
)
def test_route_body_scan(stage, snippet, body, responses, requests, async_operations):
    info = stage("sanic_routes", snippet("@app.get('/')", body))
    assert info["response_types"] == responses
    assert info["request_methods"] == requests
    assert info["async_operations"] == async_operations


@pytest.mark.parametrize(
    ("decorators", "body", "expected"),
    [
        ("@authorized()", "pass", {"is_route_handler": True, "http_methods": [], "uses_blueprint": False}),
        ("@inject\n@validate(json=Model)", "pass", {"is_route_handler": True}),
        (
            "",
            "payload = request.json()\nrequest.headers.get('x')\nresponse.json(payload)",
            {
                "is_route_handler": False,
                "request_operations": ["request.json", "request.headers.get"],
                "response_operations": ["response.json"],
            },
        ),
        ("", "app = sanic.Sanic('name')", {"is_route_handler": False, "request_operations": []}),
    ],
)
def test_handler_stage(stage, snippet, decorators, body, expected):
    info = stage("sanic_handlers", snippet(decorators, body))
    assert {key: info[key] for key in expected} == expected


@pytest.mark.parametrize(
    ("decorators", "body"),
    [
        ("@app.get('/')", "pass"),
        ("", "data = request.get_json()"),  # "request.get_json" does not contain "request.json"
        ("", "Sanic('app')"),
    ],
)
def test_handler_gate_stays_closed(stage, snippet, decorators, body):
    assert stage("sanic_handlers", snippet(decorators, body)) is None


def test_record_key_orders(stage, snippet):
    routes = stage("sanic_routes", snippet("@bp.delete('/item/<id>')", signature="async def remove(request, id):"))
    assert list(routes.items()) == [
        ("route_type", "http_endpoint"),
        ("http_method", "DELETE"),
        ("route_path", "/item/<id>"),
        ("blueprint_name", None),
        ("is_websocket", False),
        ("is_middleware", False),
        ("is_listener", False),
        ("is_exception_handler", False),
        ("listener_event", None),
        ("exception_types", []),
        ("middleware_type", None),
        ("path_params", []),
        ("query_params", []),
        ("body_params", []),
        ("response_types", []),
        ("request_methods", []),
        ("async_operations", []),
        ("is_async", True),
    ]
    handlers = stage("sanic_handlers", snippet("@authorized", signature="async def remove(request, id):"))
    assert list(handlers.items()) == [
        ("is_route_handler", True),
        ("http_methods", []),
        ("route_path", None),
        ("is_async", True),
        ("uses_blueprint", False),
        ("has_middleware", False),
        ("request_operations", []),
        ("response_operations", []),
    ]


@pytest.fixture
def function_keys(analyze):
    """The record keys of the function `index` in the analysed snippet, and the record."""

    def run(source: str) -> tuple[list, dict]:
        record = analyze(source)["functions"]["index"]
        return list(record), record

    return run


def test_route_record_kept_when_only_the_route_stage_fires(function_keys):
    keys, record = function_keys("@app.get('/')\ndef index(request): pass")
    assert keys.index("sanic_info") == keys.index("is_fastapi") + 1
    assert keys.index("is_sanic") == keys.index("sanic_info") + 1
    assert record["sanic_info"]["route_type"] == "http_endpoint"
    assert record["is_sanic"] is False  # the flag reflects the handler stage alone


def test_handler_record_replaces_route_record_in_place(function_keys):
    keys, record = function_keys("@app.get('/')\n@authorized\ndef index(request): pass")
    assert keys.index("sanic_info") == keys.index("is_fastapi") + 1
    assert keys.index("is_sanic") == keys.index("sanic_info") + 1
    assert "is_route_handler" in record["sanic_info"]
    assert record["is_sanic"] is True


def test_handler_record_alone_lands_after_the_tornado_flag(function_keys):
    keys, record = function_keys("def index(request):\n    request.json()\n")
    assert keys.index("is_sanic") == keys.index("is_fastapi") + 1
    assert keys.index("sanic_info") == keys.index("is_tornado") + 1
    assert record["is_sanic"] is True


def test_no_sanic_record_when_neither_stage_fires(function_keys):
    keys, record = function_keys("def index(request): pass")
    assert "sanic_info" not in keys
    assert record["is_sanic"] is False


def test_example_app(example_document):
    functions = example_document("sanic_app.py")["functions"]
    info = {name: record["sanic_info"] for name, record in functions.items()}
    # route-shaped records where only the route stage fired
    assert (info["setup"]["route_type"], info["setup"]["listener_event"]) == ("listener", "before_server_start")
    assert (info["health"]["route_path"], info["health"]["response_types"]) == ("/health", ["json"])
    assert (info["not_found"]["exception_types"], info["not_found"]["response_types"]) == (["NotFound"], ["text"])
    assert (info["updates"]["route_type"], info["updates"]["route_path"]) == ("websocket", "/updates")
    # handler-shaped records where the request/response calls fire the handler stage too
    assert {name for name, record in functions.items() if record["is_sanic"]} == {"add_request_id", "add_stock", "get_stock"}
    assert (info["add_stock"]["request_operations"], info["add_stock"]["response_operations"]) == (
        ["request.json.get"], ["response.json"]
    )
    assert info["get_stock"]["request_operations"] == ["request.args.get"]
