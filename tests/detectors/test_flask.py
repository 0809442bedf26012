"""Flask stage: gate, decorator rules with their arguments, response and request scans."""

from __future__ import annotations

import pytest

@pytest.mark.parametrize(
    ("decorators", "fires"),
    [
        ("@app.route('/')", True),
        ("@bp.route('/items')", True),
        ("@cache.cached(timeout=60)", True),
        ("@app.teardown_appcontext", True),
        ("@flask_login.login_required", True),
        ("@my_flask_hook", True),
        ("@blueprint_guard", True),
        # a name that merely contains "route" does not open the gate (the test is ".route")
        ("@reroute('/')", False),
        ("@app.get('/')", False),
        ("@property", False),
        ("", False),
    ],
)
def test_gate(stage, snippet, decorators, fires):
    assert (stage("flask", snippet(decorators)) is not None) is fires


@pytest.mark.parametrize(
    ("decorators", "expected"),
    [
        (
            "@app.route('/users/<id>', methods=['GET', 'POST'])",
            {"route_type": "http_endpoint", "route_path": "/users/<id>", "http_methods": ["GET", "POST"]},
        ),
        # only string constants count, in order
        ("@app.route('/a', methods=('PUT', verb, 1))", {"route_path": "/a", "http_methods": ["PUT"]}),
        ("@app.route(URL, methods=METHODS)", {"route_path": None, "http_methods": []}),
        ("@app.route(f'/{prefix}/x')", {"route_type": "http_endpoint", "route_path": None}),
        ("@app.errorhandler(404)", {"route_type": "error_handler", "error_codes": [404]}),
        # app_errorhandler is only listed in its dotted spellings, so another decorator opens the gate
        ("@bp.app_errorhandler(500)", None),
        ("@cached\n@bp.app_errorhandler(500, 503)", {"route_type": "error_handler", "error_codes": [500, 503]}),
        # bools, out-of-range numbers and exception classes are not status codes
        ("@app.errorhandler(True)", {"error_codes": []}),
        ("@app.errorhandler(10000000000)", {"error_codes": []}),
        ("@app.errorhandler(NotFound)", {"route_type": "error_handler", "error_codes": []}),
        ("@app.errorhandler(404)\n@app.errorhandler(500)", {"error_codes": [500]}),
        ("@app.route('/a')\n@app.before_request", {"route_type": "before_request", "route_path": "/a"}),
        ("@app.teardown_appcontext", {"route_type": "unknown"}),
        ("@app.template_filter('upper')", {"route_type": "template_filter"}),
        # once the gate is open, any name containing "route" is an endpoint
        ("@cached\n@reroute", {"route_type": "http_endpoint", "cache_enabled": True}),
        ("@login_required", {"auth_required": True, "auth_type": "login"}),
        ("@jwt_required()", {"auth_required": True, "auth_type": "jwt"}),
        ("@roles_required('admin')", {"auth_required": True, "auth_type": "role"}),
        ("@permission_required", {"auth_required": True, "auth_type": "permission"}),
        ("@cache.memoize(50)", {"cache_enabled": True, "cache_timeout": None}),
        (
            "@marshal_with(user_fields)",
            {"is_restful_resource": True, "is_api_endpoint": True, "api_models": {"marshal_model": "user_fields"}},
        ),
        ("@expect('UserInput')", {"is_restful_resource": True, "api_models": {"expect_model": "UserInput"}}),
        ("@expect(build_model())", {"is_restful_resource": True, "api_models": {}}),
        # restx decorators are seen under their final names, which the gate does not list
        ("@ns.doc(params={'id': 'An ID'})", None),
    ],
)
def test_decorator_rules(stage, snippet, decorators, expected):
    info = stage("flask", snippet(decorators))
    if expected is None:
        assert info is None
        return
    assert {key: info[key] for key in expected} == expected


@pytest.mark.parametrize(
    ("body", "responses", "request_methods"),
    [
        ("return jsonify(data)", ["json"], []),
        # the tuple is classified, not its elements
        ("return render_template('a.html'), 200", ["tuple"], []),
        ("return {'ok': True}", ["dict"], []),
        ("return 'ok'", ["string"], []),
        ("return result", [], []),
        (
            """
            data = request.json
            if request.method == 'POST':
                form = request.form
                flash('saved')
                return redirect(url_for('index'))
            else:
                abort(404)
            """,
            ["redirect", "abort"],
            ["json", "form"],
        ),
        # with blocks and handlers are not entered by the response scan; the request scan
        # enters every nested block: body, orelse, finalbody, then handlers
        (
            """
            try:
                args = request.args
            except KeyError:
                files = request.files
                return send_file(path)
            finally:
                request.close
            with lock:
                return make_response(body)
            """,
            [],
            ["args", "close", "files"],
        ),
        ("value = request.args.get('q')\nreturn send_from_directory(d, f)", ["file"], []),
    ],
)
def test_body_scans(stage, snippet, body, responses, request_methods):
    info = stage("flask", snippet("@app.route('/')", body))
    assert info["response_types"] == responses
    assert info["request_methods"] == request_methods


def test_full_record_and_key_order(stage, snippet):
    source = snippet(
        """
        @bp.route("/users/<int:user_id>", methods=["GET", "DELETE"])
        @login_required
        @cache.cached(timeout=30)
        """,
        """
        user = request.json
        return jsonify(user)
        """,
        "def user_detail(user_id):",
    )
    assert list(stage("flask", source).items()) == [
        ("route_type", "http_endpoint"),
        ("http_methods", ["GET", "DELETE"]),
        ("route_path", "/users/<int:user_id>"),
        ("blueprint_name", None),
        ("is_api_endpoint", False),
        ("is_restful_resource", False),
        ("is_restx_resource", False),
        ("auth_required", True),
        ("auth_type", "login"),
        ("cache_enabled", True),
        ("cache_timeout", None),
        ("error_codes", []),
        ("api_models", {}),
        ("api_doc", {}),
        ("request_methods", ["json"]),
        ("response_types", ["json"]),
    ]


def test_example_app(example_document):
    functions = example_document("flask_app.py")["functions"]
    assert all(record["is_flask"] for record in functions.values())
    summary = {
        name: (info["route_type"], info["route_path"], info["http_methods"], info["auth_type"], info["error_codes"])
        for name, info in ((name, record["flask_info"]) for name, record in functions.items())
    }
    assert summary == {
        "load_session": ("before_request", None, [], None, []),
        "index": ("http_endpoint", "/", [], None, []),
        "users": ("http_endpoint", "/users", ["GET", "POST"], "login", []),
        "delete_user": ("http_endpoint", "/users/<int:user_id>", ["DELETE"], "login", []),
        "not_found": ("error_handler", None, [], None, [404]),
        "shout": ("template_filter", None, [], None, []),
    }
    assert functions["users"]["flask_info"]["request_methods"] == ["json"]
    assert functions["users"]["flask_info"]["response_types"] == ["tuple", "json"]
    assert functions["index"]["flask_info"]["cache_enabled"] is True
