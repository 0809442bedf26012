// Flask views and hooks: the decorator gate, the decorator rules, and the response and
// request scans of the body.
#include "detectors/web.hpp"
#include "detectors/web_common.hpp"
#include "detectors/web_keys.hpp"

#include <array>
#include <cstdint>
#include <limits>

VYR_REGISTER_NAMES(web_key)

namespace vyr::detect {
namespace {

using namespace std::string_view_literals;

// Decorator names that open the gate. Decorator names are final identifiers, so only the
// rows without a dot can match; the dotted rows describe the usual spellings.
constexpr std::array kGateNames = {
    "app.route"sv, "route"sv, "app.before_request"sv, "before_request"sv, "app.after_request"sv,
    "after_request"sv, "app.teardown_request"sv, "teardown_request"sv, "app.before_first_request"sv,
    "before_first_request"sv, "app.teardown_appcontext"sv, "teardown_appcontext"sv, "app.context_processor"sv,
    "context_processor"sv, "app.template_filter"sv, "template_filter"sv, "app.template_global"sv,
    "template_global"sv, "app.template_test"sv, "template_test"sv, "app.url_defaults"sv, "url_defaults"sv,
    "app.url_value_preprocessor"sv, "url_value_preprocessor"sv, "app.errorhandler"sv, "errorhandler"sv,
    "bp.route"sv, "blueprint.route"sv, "bp.before_request"sv, "blueprint.before_request"sv,
    "bp.after_request"sv, "blueprint.after_request"sv, "bp.teardown_request"sv, "blueprint.teardown_request"sv,
    "bp.before_app_request"sv, "blueprint.before_app_request"sv, "bp.after_app_request"sv,
    "blueprint.after_app_request"sv, "bp.teardown_app_request"sv, "blueprint.teardown_app_request"sv,
    "bp.context_processor"sv, "blueprint.context_processor"sv, "bp.app_context_processor"sv,
    "blueprint.app_context_processor"sv, "bp.errorhandler"sv, "blueprint.errorhandler"sv,
    "bp.app_errorhandler"sv, "blueprint.app_errorhandler"sv, "api.route"sv, "marshal_with"sv, "expect"sv,
    "ns.route"sv, "namespace.route"sv, "api.doc"sv, "ns.doc"sv, "namespace.doc"sv, "api.expect"sv,
    "ns.expect"sv, "namespace.expect"sv, "api.marshal_with"sv, "ns.marshal_with"sv, "namespace.marshal_with"sv,
    "api.marshal_list_with"sv, "ns.marshal_list_with"sv, "namespace.marshal_list_with"sv, "api.response"sv,
    "ns.response"sv, "namespace.response"sv, "api.param"sv, "ns.param"sv, "namespace.param"sv,
    "api.produces"sv, "ns.produces"sv, "namespace.produces"sv, "api.consumes"sv, "ns.consumes"sv,
    "namespace.consumes"sv, "api.deprecated"sv, "ns.deprecated"sv, "namespace.deprecated"sv, "api.hide"sv,
    "ns.hide"sv, "namespace.hide"sv, "api.vendor"sv, "ns.vendor"sv, "namespace.vendor"sv, "login_required"sv,
    "fresh_login_required"sv, "permission_required"sv, "identity_required"sv, "auth_required"sv,
    "roles_required"sv, "roles_accepted"sv, "jwt_required"sv, "fresh_jwt_required"sv,
    "verify_jwt_in_request"sv, "cache.cached"sv, "cached"sv, "cache.memoize"sv, "memoize"sv,
};

// Any decorator name containing one of these opens the gate; note that "blueprint" has no dot.
constexpr std::array kGateParts = {".route"sv, "flask"sv, "blueprint"sv, "api."sv, "ns."sv, "namespace."sv};

// Hook decorators: names that set `route_type` to a fixed value.
struct HookRule {
    std::array<std::string_view, 3> names;  // empty rows never match a decorator name
    std::string_view route_type;
    bool by_contains = false;               // "errorhandler" is a substring test
};

// Rules 2 to 12, in order; rule 1 (route) comes before them and rules 13 to 20 after.
constexpr std::array kHookRules = {
    HookRule{{"before_request"sv, "app.before_request"sv, "bp.before_request"sv}, "before_request"sv},
    HookRule{{"after_request"sv, "app.after_request"sv, "bp.after_request"sv}, "after_request"sv},
    HookRule{{"teardown_request"sv, "app.teardown_request"sv, "bp.teardown_request"sv}, "teardown_request"sv},
    HookRule{{"before_first_request"sv, "app.before_first_request"sv, ""sv}, "before_first_request"sv},
    HookRule{{"errorhandler"sv, ""sv, ""sv}, "error_handler"sv, true},
    HookRule{{"template_filter"sv, "app.template_filter"sv, ""sv}, "template_filter"sv},
    HookRule{{"template_global"sv, "app.template_global"sv, ""sv}, "template_global"sv},
    HookRule{{"template_test"sv, "app.template_test"sv, ""sv}, "template_test"sv},
    HookRule{{"context_processor"sv, "app.context_processor"sv, "bp.context_processor"sv}, "context_processor"sv},
    HookRule{{"url_defaults"sv, "app.url_defaults"sv, ""sv}, "url_defaults"sv},
    HookRule{{"url_value_preprocessor"sv, "app.url_value_preprocessor"sv, ""sv}, "url_value_preprocessor"sv},
};

// Substrings, tried only after the route, hook and plain marshal_with/expect rules have not
// matched.
constexpr std::array kRestxParts = {"ns."sv, "namespace."sv, "api."sv};
constexpr std::array kBlueprintParts = {"bp."sv, "blueprint."sv};

// Exact-name rules. The first rule whose names include the decorator sets auth_type, and a later
// auth decorator overwrites it.
struct AuthRule {
    std::array<std::string_view, 3> names;
    std::string_view auth_type;
};

// Rules 16 to 19.
constexpr std::array kAuthRules = {
    AuthRule{{"login_required"sv, "fresh_login_required"sv, ""sv}, "login"sv},
    AuthRule{{"jwt_required"sv, "fresh_jwt_required"sv, "verify_jwt_in_request"sv}, "jwt"sv},
    AuthRule{{"permission_required"sv, "identity_required"sv, ""sv}, "permission"sv},
    AuthRule{{"auth_required"sv, "roles_required"sv, "roles_accepted"sv}, "role"sv},
};

// Substrings, so "cache.cached", "cached" and "memoize" all turn caching on.
constexpr std::array kCacheParts = {"cached"sv, "memoize"sv};

// Labels of a called response helper, first match wins.
constexpr std::array kResponseCalls = {
    Label{"render_template", "template"}, Label{"redirect", "redirect"},   Label{"url_for", "url_for"},
    Label{"jsonify", "json"},             Label{"make_response", "response"}, Label{"abort", "abort"},
    Label{"send_file", "file"},           Label{"send_from_directory", "file"},
};

// Either an exact gate name or any gate part as a substring is enough.
bool opens_gate(std::string_view name) noexcept {
    return equals_any(name, kGateNames) || contains_any(name, kGateParts);
}

// A decorator argument as a plain Python value, for api_doc.
Ref plain_value(const ArgValue& value) {
    switch (value.type) {
        case ArgValue::Type::String:
        case ArgValue::Type::Reference:
            // Strings and references both become plain text, so a model reference is stored by its
            // name.
            return py_text(value.text);
        case ArgValue::Type::Constant:
            return value.constant;
        case ArgValue::Type::List: {
            List items;
            for (const ArgValue& item : value.items) items.append(plain_value(item));
            // Lists are converted item by item, recursively, into a Python list.
            return items.take();
        }
        case ArgValue::Type::Nothing:
            break;
    }
    // An argument with no value becomes None.
    return none();
}

// An int constant (not a bool) within 32 bits.
bool status_code(const ArgValue& value, long long& out) {
    if (value.type != ArgValue::Type::Constant) return false;
    PyObject* obj = value.constant.get();
    // Python bools are ints, so this check stops `True` from being read as status 1.
    if (!PyLong_Check(obj) || PyBool_Check(obj)) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    // A result of -1 can be a real value; only a pending Python error turns it into a thrown
    // failure.
    if (v == -1 && PyErr_Occurred()) throw_pending();
    // The overflow flag catches values beyond long long, and the bounds catch values beyond 32
    // bits. For example, 404 passes, while 2**40 is rejected and the argument is skipped.
    if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = v;
    return true;
}

// Filled decorator by decorator. route_type and auth_type take the last match. The Ref fields stay
// empty until set, and detect_flask turns empty ones into an empty list or None.
struct FlaskState {
    std::string_view route_type = "unknown";
    Ref http_methods;  // set by a route's `methods` list
    Ref route_path;
    Ref blueprint_name;
    bool is_api_endpoint = false;
    bool is_restful_resource = false;
    bool is_restx_resource = false;
    bool auth_required = false;
    std::string_view auth_type;
    bool cache_enabled = false;
    Ref error_codes;
    Dict api_models;
    Dict api_doc;
};

// Stores a model only when the first argument names an object, and stores it under the given key
// as its text.
void store_model(Dict& models, PyObject* key, const DecoratorView& d) {
    const CallArguments call = arguments_of(d);
    const ArgValue* first = first_argument(call);
    if (first != nullptr && names_object(*first)) models.set_text(key, first->text);
}

void apply_route(FlaskState& s, const DecoratorView& d) {
    // Set even when the decorator is not a call, so a bare route decorator still marks an
    // endpoint.
    s.route_type = "http_endpoint";
    const std::string_view n = d.name;
    if (contains_any(n, kBlueprintParts)) {
        const std::size_t dot = n.find('.');
        // The blueprint name is the text before the first dot of the decorator name.
        s.blueprint_name = py_text(dot == std::string_view::npos ? "unknown"sv : n.substr(0, dot));
    }
    // A bare decorator has no arguments to read, so path and methods stay unset.
    if (!d.is_call) return;
    const CallArguments call = call_arguments(d.expr);
    // The path is taken only from a text first argument; a variable used as the path is ignored.
    if (const ArgValue* first = first_argument(call); is_text(first)) s.route_path = py_text(first->text);
    const ArgValue* methods = keyword_value(call, "methods");
    // Only a list literal is read, and non-string items are dropped: `methods=["GET", m]` gives
    // ["GET"].
    if (methods != nullptr && methods->type == ArgValue::Type::List) {
        List list;
        for (const ArgValue& item : methods->items)
            if (item.type == ArgValue::Type::String) list.append_text(item.text);
        s.http_methods = list.take();
    }
}

// Reads positional arguments only. `errorhandler(404)` gives [404]. `errorhandler(NotFound)` adds
// nothing, so any codes from an earlier handler are kept.
void apply_error_handler(FlaskState& s, const DecoratorView& d) {
    const CallArguments call = arguments_of(d);
    List codes;
    for (const ArgValue& value : call.args) {
        long long code = 0;
        if (status_code(value, code)) codes.append(py_int(code));
    }
    if (codes.size() > 0) s.error_codes = codes.take();
}

// Checked in order "doc", "marshal_with"/"marshal_list_with", "expect", "response". A name
// matching none of them still marks a restx resource and an API endpoint.
void apply_restx(FlaskState& s, const DecoratorView& d) {
    s.is_restx_resource = true;
    s.is_api_endpoint = true;
    const std::string_view n = d.name;
    if (contains(n, "doc")) {
        const CallArguments call = arguments_of(d);
        // Every keyword of a doc decorator goes into api_doc. A later doc decorator overwrites
        // equal keys.
        for (const auto& [name, value] : call.kwargs) s.api_doc.set(py_text(name).get(), plain_value(value));
    } else if (contains(n, "marshal_with") || contains(n, "marshal_list_with")) {
        store_model(s.api_models, web_key::marshal_model, d);
    } else if (contains(n, "expect")) {
        store_model(s.api_models, web_key::expect_model, d);
    } else if (contains(n, "response")) {
        store_model(s.api_models, web_key::response_model, d);
    }
}

// Each decorator fills at most one category, in this precedence: route, hooks, exact
// marshal_with/expect, restx parts, auth, cache. The first match returns at once.
void apply_decorator(FlaskState& s, const DecoratorView& d) {
    const std::string_view n = d.name;
    // Substring test, so any name containing "route", such as "ns.route", is handled as a route
    // and never reaches the restx rules.
    if (contains(n, "route")) return apply_route(s, d);
    for (const HookRule& rule : kHookRules) {
        // Hook names must match exactly, except errorhandler, which is a substring test so that
        // "app_errorhandler" is caught too.
        const bool hit = rule.by_contains ? contains(n, rule.names[0]) : equals_any(n, rule.names);
        if (!hit) continue;
        s.route_type = rule.route_type;
        // Only the errorhandler rule reads status codes from its arguments.
        if (rule.by_contains) apply_error_handler(s, d);
        return;
    }
    // Exact bare names mark a flask-restful resource; only "expect" goes to the expect model, and
    // everything else here goes to marshal.
    if (n == "marshal_with" || n == "expect") {
        s.is_restful_resource = true;
        s.is_api_endpoint = true;
        store_model(s.api_models, n == "expect" ? web_key::expect_model : web_key::marshal_model, d);
        return;
    }
    if (contains_any(n, kRestxParts)) return apply_restx(s, d);
    // Auth names must match exactly, so a name like "my_login_required" does not set auth.
    for (const AuthRule& rule : kAuthRules) {
        if (!equals_any(n, rule.names)) continue;
        s.auth_required = true;
        s.auth_type = rule.auth_type;
        return;
    }
    // Reached only when no earlier rule matched the decorator.
    if (contains_any(n, kCacheParts)) s.cache_enabled = true;
}

// The label of a response expression, or empty.
std::string_view response_label(PyObject* expr, std::string& callee) {
    const Kind kind = node_kind(expr);
    switch (kind) {
        case Kind::Call:
            // Only the helpers in kResponseCalls give a label; any other call gives empty.
            return callee_name(expr, callee) ? label_of(callee, kResponseCalls) : std::string_view{};
        case Kind::Tuple:
            // For example, `return body, 201` gives "tuple".
            return "tuple";
        case Kind::Dict:
            return "dict";
        default:
            // Any constant counts as "string"; other expressions give empty.
            return is_constant_node(expr, kind) ? "string"sv : std::string_view{};
    }
}

void scan_responses(PyObject* body, List& out) {
    std::string callee;
    auto visit = [&](PyObject* stmt, Kind kind) {
        // Return values of any shape are labelled. Expression and assignment statements count only
        // when their value is a call, such as `abort(404)` or `resp = make_response(...)`.
        if (kind != Kind::Return && kind != Kind::Expr && kind != Kind::Assign) return;
        Ref value = try_attr(stmt, attr::value);
        if (!value) return;
        if (kind != Kind::Return && node_kind(value.get()) != Kind::Call) return;
        const std::string_view label = response_label(value.get(), callee);
        if (!label.empty()) out.append_text(label);
    };
    walk_blocks(body, visit);
}

// Attributes read straight off `request`: a whole statement or the whole assigned value,
// in any nested block.
void scan_request(PyObject* node, List& out) {
    RecursionGuard guard;
    Kind kind = node_kind(node);
    Ref value;
    // For a statement, tests its value instead, so both `request.json` and `data = request.json`
    // record "json".
    if (kind == Kind::Expr || kind == Kind::Assign) {
        value = try_attr(node, attr::value);
        if (!value) return;
        node = value.get();
        kind = node_kind(node);
    }
    // Only a direct `request.X` attribute counts. `request.args.get("q")` is a call and
    // `request.form["a"]` is a subscript, so neither is recorded.
    if (kind == Kind::Attribute) {
        Ref object = try_attr(node, attr::value);
        if (object && node_kind(object.get()) == Kind::Name) {
            Ref id = try_attr(object.get(), attr::id);
            if (id && PyUnicode_Check(id.get()) && text_of(id.get()) == "request") {
                Ref name = try_attr(node, attr::attr);
                if (name && PyUnicode_Check(name.get())) out.append(name);
                // Stops after a match, without looking inside the attribute.
                return;
            }
        }
    }
    // Descends into nested blocks such as if, for, while, with and try; handler bodies are reached
    // through `handlers`. Nodes without these fields add nothing.
    for (PyObject* field : {attr::body, attr::orelse, attr::finalbody, attr::handlers}) {
        Ref list = try_attr(node, field);
        for (Ref item : as_list(list.get())) scan_request(item.get(), out);
    }
}

}  // namespace

std::optional<Dict> detect_flask(const FunctionView& fn) {
    if (!any_decorator(fn, opens_gate)) return std::nullopt;

    FlaskState s;
    // Decorators are applied in list order, so later ones overwrite route_type and auth_type.
    for (const DecoratorView& d : fn.decorators) apply_decorator(s, d);

    List responses;
    scan_responses(fn.body, responses);
    List request_methods;
    // Scanned from each top-level statement; scan_request itself recurses into nested blocks.
    for (Ref stmt : as_list(fn.body)) scan_request(stmt.get(), request_methods);

    Dict info;
    info.set_text(web_key::route_type, s.route_type);
    // An absent methods list becomes an empty list, not None.
    info.set(web_key::http_methods, s.http_methods ? s.http_methods : List().take());
    info.set(web_key::route_path, s.route_path ? s.route_path : none());
    info.set(web_key::blueprint_name, s.blueprint_name ? s.blueprint_name : none());
    info.set_bool(web_key::is_api_endpoint, s.is_api_endpoint);
    info.set_bool(web_key::is_restful_resource, s.is_restful_resource);
    info.set_bool(web_key::is_restx_resource, s.is_restx_resource);
    info.set_bool(web_key::auth_required, s.auth_required);
    if (s.auth_type.empty()) {
        info.set_none(web_key::auth_type);
    } else {
        info.set_text(web_key::auth_type, s.auth_type);
    }
    info.set_bool(web_key::cache_enabled, s.cache_enabled);
    // cache_timeout is always None; no decorator argument is read for it.
    info.set_none(web_key::cache_timeout);
    info.set(web_key::error_codes, s.error_codes ? s.error_codes : List().take());
    // api_models and api_doc are always dicts, empty when no restx decorator filled them.
    info.set(web_key::api_models, s.api_models);
    info.set(web_key::api_doc, s.api_doc);
    info.set(web_key::request_methods, request_methods.get());
    info.set(web_key::response_types, responses.get());
    return info;
}

}  // namespace vyr::detect
