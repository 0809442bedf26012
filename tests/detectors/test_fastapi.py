"""FastAPI stage: gate, decorator rules with their arguments, annotated parameters,
dependencies, response models, middleware analysis and the body scan."""

from __future__ import annotations

import ast

import pytest

import _vyr_testing


@pytest.mark.parametrize(
    ("decorators", "fires"),
    [
        ("@app.get('/')", True),
        ("@router.post('/items')", True),
        ("@app.websocket('/ws')", True),
        ("@app.middleware('http')", True),
        ("@app.on_event('startup')", True),
        ("@app.exception_handler(Exc)", True),
        ("@Depends", True),
        ("@fastapi_cache(expire=60)", True),
        # "target" contains "get", but the gate tests equality (and "app." with a method)
        ("@target", False),
        ("@app.route('/')", False),
        ("@app.api_route('/')", False),
    ],
)
def test_gate(stage, snippet, decorators, fires):
    assert (stage("fastapi", snippet(decorators)) is not None) is fires


@pytest.mark.parametrize(
    ("decorators", "expected"),
    [
        (
            "@app.get('/items/{item_id}')",
            {"route_type": "http_endpoint", "http_method": "GET", "route_path": "/items/{item_id}", "router_name": None},
        ),
        ("@router.post(ITEMS_PATH)", {"http_method": "POST", "route_path": None, "router_name": None}),
        ("@app.websocket('/ws')", {"route_type": "websocket", "is_websocket": True, "route_path": "/ws"}),
        ("@app.middleware('http')", {"route_type": "middleware", "is_middleware": True, "middleware_type": "http"}),
        ("@app.middleware(KIND)", {"is_middleware": True, "middleware_type": None}),
        ("@app.on_event('startup')", {"route_type": "event_handler", "is_event_handler": True, "event_type": "startup"}),
        (
            "@app.exception_handler(HTTPException)",
            {"route_type": "exception_handler", "is_exception_handler": True, "exception_types": ["HTTPException"]},
        ),
        ("@app.exception_handler(errors.NotFound)", {"exception_types": ["errors.NotFound"]}),
        ("@app.exception_handler(404)", {"is_exception_handler": True, "exception_types": []}),
        # later decorators overwrite; "target" contains "get" and counts as a GET route
        ("@app.get('/a')\n@app.delete('/b')", {"http_method": "DELETE", "route_path": "/b"}),
        ("@app.post('/a')\n@target", {"http_method": "GET", "route_path": "/a"}),
    ],
)
def test_decorator_rules(stage, snippet, decorators, expected):
    info = stage("fastapi", snippet(decorators))
    assert {key: info[key] for key in expected} == expected


PARAMETER_LISTS = ("path_params", "query_params", "body_params", "pydantic_models", "dependencies")


@pytest.mark.parametrize(
    ("signature", "expected"),
    [
        ("def f(user: UserModel):", {"body_params": ["user"], "pydantic_models": ["user"]}),
        ("def f(item: 'Item', q: str, n: int = 0):", {"body_params": ["item"], "pydantic_models": ["item"]}),
        ("def f(ids: List[int], tags: Optional[str] = None):", {}),
        ("def f(items: List[Item]):", {"body_params": ["items"], "pydantic_models": ["items"]}),
        ("def f(p: PathParams, q: QueryArgs, f: UploadFile, b: FormData):",
         {"path_params": ["p"], "query_params": ["q"], "body_params": ["f", "b"]}),
        (
            "def f(request: Request, response: Response):",
            {
                "body_params": ["request", "response"],
                "pydantic_models": ["request", "response"],
                "dependencies": [{"type": "Request"}, {"type": "Response"}],
            },
        ),
        ("def f(db: Depends(get_db)):", {"dependencies": [{"type": "Depends", "function": "Depends"}]}),
        # a dotted annotation starts lower-case and is not a bare name: neither model nor dependency
        ("def f(token: security.HTTPBearer):", {}),
        # only the regular positional parameters are read
        ("def f(a: Item, /, b: int, *args: Item, c: Item, **kw: Item):", {}),
        ("def f(user):", {}),
        # the upper-case test reads the first character, not the first byte
        ("def f(a: Ärger, b: éclair):", {"body_params": ["a"], "pydantic_models": ["a"]}),
    ],
)
def test_parameters(stage, snippet, signature, expected):
    info = stage("fastapi", snippet("@app.post('/')", signature=signature))
    assert {key: info[key] for key in PARAMETER_LISTS} == {key: expected.get(key, []) for key in PARAMETER_LISTS}


@pytest.mark.parametrize(
    ("signature", "body", "models"),
    [
        ("def f() -> List[UserModel]:", "pass", [("UserModel", "return_annotation")]),
        ("def f() -> Optional[List[ItemSchema]]:", "pass", [("ItemSchema", "return_annotation")]),
        ("def f() -> dict:", "pass", []),
        ("def f() -> Dict[str, Item]:", "pass", []),
        (
            "def f() -> UserOut:",
            """
            if cached:
                return CachedResponse
            with session:
                try:
                    return user
                except KeyError:
                    return schemas.Missing
            """,
            [("UserOut", "return_annotation"), ("CachedResponse", "return_statement")],
        ),
        ("def f():", "return Item", [("Item", "return_statement")]),
        ("def f():", "return Item(name='x')\nreturn", []),
    ],
)
def test_response_models(stage, snippet, signature, body, models):
    info = stage("fastapi", snippet("@app.get('/')", body, signature))
    assert [(m["name"], m["source"]) for m in info["response_models"]] == models
    assert all(list(m) == ["name", "source"] for m in info["response_models"])


@pytest.mark.parametrize(
    ("body", "responses", "exceptions", "async_operations"),
    [
        ("return JSONResponse(content=data)", ["JSONResponse"], [], []),
        ("return responses.StreamingResponse(gen())", ["StreamingResponse"], [], []),
        ("return CustomResponse()", ["Response"], [], []),
        ("return {'id': 1}", ["dict"], [], []),
        ("return [item]", ["list"], [], []),
        ("return 'ok'", ["string"], [], []),
        ("return None", ["string"], [], []),
        ("return Item", ["pydantic_model"], [], []),
        ("return item", [], [], []),
        ("return UserModel(**data)", [], [], []),
        (
            """
            item = await db.get(item_id)
            await cache.clear()
            result = run_async(task)
            if item is None:
                raise HTTPException(status_code=404)
            with lock:
                raise HTTPException(status_code=409)
            for x in items:
                pass
            else:
                return {'count': 0}
            """,
            ["dict"],
            ["HTTPException"],
            ["await", "await", "run_async"],
        ),
        ("try:\n    pass\nexcept E:\n    raise HTTPException(500)\nfinally:\n    return 'x'", [], [], []),
    ],
)
def test_body_scan(stage, snippet, body, responses, exceptions, async_operations):
    info = stage("fastapi", snippet("@app.get('/')", body))
    assert info["response_types"] == responses
    assert info["http_exceptions"] == exceptions
    assert info["async_operations"] == async_operations


@pytest.mark.parametrize(
    ("signature", "body", "expected"),
    [
        (
            "async def add_header(request: Request, call_next):",
            """
            handler = call_next
            response = await call_next(request)
            call_next
            return response
            """,
            {
                "has_request_param": True,
                "has_call_next_param": True,
                "is_valid_middleware": True,
                "patterns": ["response_modification", "call_next_invocation"],
            },
        ),
        (
            "def log(req, call_next):",
            "pass",
            {"has_request_param": False, "has_call_next_param": True, "is_valid_middleware": False, "patterns": []},
        ),
    ],
)
def test_middleware_analysis(stage, snippet, signature, body, expected):
    info = stage("fastapi", snippet("@app.middleware('http')", body, signature))
    assert list(info)[-1] == "middleware_analysis"
    assert info["middleware_analysis"] == expected
    assert list(info["middleware_analysis"]) == list(expected)


def test_full_record_and_key_order(stage, snippet):
    source = snippet(
        "@router.put('/users/{user_id}')",
        """
        if not user:
            raise HTTPException(status_code=404)
        return JSONResponse(content=user)
        """,
        "async def update_user(user_id: int, user: UserUpdate, request: Request) -> UserResponse:",
    )
    assert list(stage("fastapi", source).items()) == [
        ("route_type", "http_endpoint"),
        ("http_method", "PUT"),
        ("route_path", "/users/{user_id}"),
        ("router_name", None),
        ("is_websocket", False),
        ("is_middleware", False),
        ("is_event_handler", False),
        ("is_exception_handler", False),
        ("event_type", None),
        ("exception_types", []),
        ("middleware_type", None),
        ("dependencies", [{"type": "Request"}]),
        ("path_params", []),
        ("query_params", []),
        ("body_params", ["user", "request"]),
        ("pydantic_models", ["user", "request"]),
        ("response_types", ["JSONResponse"]),
        ("http_exceptions", ["HTTPException"]),
        ("async_operations", []),
        ("is_async", True),
        ("response_models", [{"name": "UserResponse", "source": "return_annotation"}]),
    ]


@pytest.mark.parametrize("stage_name", ["fastapi", "flask", "django"])
def test_deep_nesting_analyses(stage_name, nested_module, deep_call):
    leaf = ast.parse("return x").body[0]
    record = deep_call(_vyr_testing.run_stage, stage_name, nested_module(5_000, leaf))
    assert record == _vyr_testing.run_stage(stage_name, nested_module(3, leaf))


@pytest.mark.parametrize("stage_name", ["fastapi", "flask", "django"])
def test_nesting_beyond_any_native_limit_raises_recursion_error(stage_name, nested_module):
    leaf = ast.parse("return x").body[0]
    with pytest.raises(RecursionError):
        _vyr_testing.run_stage(stage_name, nested_module(100_000, leaf))


def test_example_app(example_document):
    functions = example_document("fastapi_app.py")["functions"]
    assert [name for name, record in functions.items() if not record["is_fastapi"]] == ["get_db"]
    info = {name: record["fastapi_info"] for name, record in functions.items() if record["is_fastapi"]}
    assert {name: (i["route_type"], i["http_method"], i["route_path"]) for name, i in info.items()} == {
        "warm_up": ("event_handler", None, None),
        "add_timing": ("middleware", None, None),
        "list_items": ("http_endpoint", "GET", "/items"),
        "read_item": ("http_endpoint", "GET", "/items/{item_id}"),
        "create_item": ("http_endpoint", "POST", "/items"),
        "feed": ("websocket", None, "/ws"),
        "http_error": ("exception_handler", None, None),
    }
    assert info["warm_up"]["event_type"] == "startup"
    assert info["add_timing"]["middleware_type"] == "http"
    assert info["add_timing"]["middleware_analysis"]["is_valid_middleware"] is True
    assert info["list_items"]["response_models"] == [{"name": "ItemModel", "source": "return_annotation"}]
    assert info["read_item"]["http_exceptions"] == ["HTTPException"]
    assert (info["create_item"]["body_params"], info["create_item"]["response_types"]) == (["item"], ["JSONResponse"])
    assert info["http_error"]["exception_types"] == ["HTTPException"]
