// Sanic: the route stage (decorator rules, annotated parameters and a body scan) and the
// handler stage (handler decorators and request/response calls), which write the same keys.
#include "analysis/types/type_strings.hpp"
#include "detectors/web.hpp"
#include "detectors/web_common.hpp"
#include "detectors/web_keys.hpp"

#include <array>

namespace vyr::detect {
namespace {

using namespace std::string_view_literals;

// --- route stage -------------------------------------------------------------------------

// Decorator names are final identifiers, so rows and parts with a dot never match; they
// describe the usual spellings.
constexpr std::array kRouteGateNames = {
    "app.get"sv, "get"sv, "app.post"sv, "post"sv, "app.put"sv, "put"sv, "app.delete"sv, "delete"sv,
    "app.patch"sv, "patch"sv, "app.head"sv, "head"sv, "app.options"sv, "options"sv, "app.trace"sv, "trace"sv,
    "bp.get"sv, "bp.post"sv, "bp.put"sv, "bp.delete"sv, "bp.patch"sv, "bp.head"sv, "bp.options"sv, "bp.trace"sv,
    "blueprint.get"sv, "blueprint.post"sv, "blueprint.put"sv, "blueprint.delete"sv, "blueprint.patch"sv,
    "blueprint.head"sv, "blueprint.options"sv, "blueprint.trace"sv, "app.websocket"sv, "websocket"sv,
    "bp.websocket"sv, "blueprint.websocket"sv, "app.middleware"sv, "middleware"sv, "app.listener"sv,
    "listener"sv, "app.before_server_start"sv, "before_server_start"sv, "app.after_server_start"sv,
    "after_server_start"sv, "app.before_server_stop"sv, "before_server_stop"sv, "app.after_server_stop"sv,
    "after_server_stop"sv, "app.exception"sv, "exception"sv, "app.static"sv, "static"sv,
};
// Of these parts, only "sanic" can occur in a final identifier.
constexpr std::array kRouteGateParts = {"app."sv, "bp."sv, "blueprint."sv, "sanic"sv};

// The HTTP rules, first match wins: the part a name contains and the method it gives.
constexpr std::array kHttpRules = {
    Label{"get", "GET"},     Label{"post", "POST"},       Label{"put", "PUT"},   Label{"delete", "DELETE"},
    Label{"patch", "PATCH"}, Label{"head", "HEAD"},       Label{"options", "OPTIONS"}, Label{"trace", "TRACE"},
};
// A name containing any of these parts is a listener, for example `before_server_start`.
constexpr std::array kListenerParts = {"listener"sv, "before_server"sv, "after_server"sv};
// Checked with `starts_with`, and only for HTTP and websocket routes.
constexpr std::array kBlueprintPrefixes = {"bp."sv, "blueprint."sv};

// Labels of a returned call, first match wins.
constexpr std::array kResponseCalls = {
    Label{"json", "json"}, Label{"text", "text"}, Label{"html", "html"}, Label{"file", "file"},
    Label{"redirect", "redirect"},
};
// Applied only to callees that already contain "request."; the first matching row wins, so
// `request.json.get` gives "json".
constexpr std::array kRequestCalls = {
    Label{"request.json", "json"}, Label{"request.form", "form"}, Label{"request.args", "args"},
    Label{"request.files", "files"},
};
// Matched by substring, so a callee such as `asyncio.sleep` counts, because it contains "async".
constexpr std::array kAsyncParts = {"await"sv, "async"sv};

// The gate of `detect_sanic_routes`: an exact row or a contained part.
bool opens_route_gate(std::string_view name) noexcept {
    return equals_any(name, kRouteGateNames) || contains_any(name, kRouteGateParts);
}

// Filled by `apply_route_decorator` across all decorators in order. Later decorators overwrite
// `route_type` and the text fields, while the flags are only ever set to true. `route_type` stays
// "unknown" when no rule matches.
struct RouteState {
    std::string_view route_type = "unknown";
    std::string_view http_method;
    // Null until a route or static decorator supplies a string path; the record then writes None.
    Ref route_path;
    bool blueprint = false;
    bool is_websocket = false;
    bool is_middleware = false;
    bool is_listener = false;
    bool is_exception_handler = false;
    Ref listener_event;
    Ref exception_types;
    Ref middleware_type;
    Ref static_file_path;
};

bool starts_with_any(std::string_view text, Names prefixes) noexcept {
    for (std::string_view p : prefixes)
        if (text.starts_with(p)) return true;
    return false;
}

// The rules are tried in a fixed order, and the HTTP test comes first and matches by substring.
// For example, a decorator named `get_exception` becomes an http_endpoint with method GET instead
// of an exception handler.
void apply_route_decorator(RouteState& s, const DecoratorView& d) {
    const std::string_view n = d.name;
    // `kHttpRules` is scanned top to bottom, so a name containing both "get" and "post" gives GET.
    const std::string_view method = label_of(n, kHttpRules);
    bool route = false;
    if (!method.empty()) {
        s.route_type = "http_endpoint";
        s.http_method = method;
        route = true;
    } else if (contains(n, "websocket")) {
        s.route_type = "websocket";
        s.is_websocket = true;
        route = true;
    } else if (contains(n, "middleware")) {
        s.route_type = "middleware";
        s.is_middleware = true;
        // For example, `@middleware("request")` stores "request"; an argument that is not a string
        // leaves any earlier value.
        if (Ref type = first_text_argument(d)) s.middleware_type = type;
    } else if (contains_any(n, kListenerParts)) {
        s.route_type = "listener";
        s.is_listener = true;
        if (Ref event = first_text_argument(d)) s.listener_event = event;
    } else if (contains(n, "exception")) {
        s.route_type = "exception_handler";
        s.is_exception_handler = true;
        // Keeps the positional arguments that are references or string constants; with none,
        // earlier exception types stay.
        if (Ref types = object_name_arguments(d)) s.exception_types = types;
    } else if (contains(n, "static")) {
        s.route_type = "static_files";
        const CallArguments call = arguments_of(d);
        // A static rule needs two or more positional arguments, and each of the first two is taken
        // only when it is a string constant.
        if (call.args.size() >= 2) {
            if (is_text(&call.args[0])) s.route_path = py_text(call.args[0].text);
            if (is_text(&call.args[1])) s.static_file_path = py_text(call.args[1].text);
        }
    }
    // Only HTTP and websocket routes reach the blueprint and path steps; the static branch sets
    // its own path above.
    if (!route) return;
    if (starts_with_any(n, kBlueprintPrefixes)) s.blueprint = true;
    // For example, `@get("/users")` sets the path to "/users" and overrides a path from an earlier
    // decorator.
    if (Ref path = first_text_argument(d)) s.route_path = path;
}

// Uses `walk_blocks`, so it reads statements inside If, For, While and Try bodies and their else
// blocks, but not nested definitions. Each return adds one response label, and each call made as a
// statement or assigned adds request and async entries.
void scan_route_body(PyObject* body, List& responses, List& requests, List& async_ops) {
    // Reused for each call so the name buffer is not reallocated per statement.
    std::string callee;
    auto visit = [&](PyObject* stmt, Kind kind) {
        if (kind == Kind::Return) {
            Ref value = try_attr(stmt, attr::value);
            if (!value) return;
            const Kind value_kind = node_kind(value.get());
            // A returned call adds a label only when its callee contains a `kResponseCalls`
            // pattern; an unreadable or unlisted callee adds nothing.
            if (value_kind == Kind::Call) {
                if (!callee_name(value.get(), callee)) return;
                const std::string_view label = label_of(callee, kResponseCalls);
                if (!label.empty()) responses.append_text(label);
            } else if (value_kind == Kind::Dict) {
                responses.append_text("dict");
            } else if (is_constant_node(value.get(), value_kind)) {
                responses.append_text("string");
            }
            return;
        }
        // Only expression statements and plain assignments are read, and their value must itself
        // be a call node; an awaited call, whose value is an Await node in Python's ast, is
        // therefore not read.
        if (kind != Kind::Expr && kind != Kind::Assign) return;
        Ref value = try_attr(stmt, attr::value);
        if (!value || node_kind(value.get()) != Kind::Call || !callee_name(value.get(), callee)) return;
        if (contains(callee, "request.")) {
            const std::string_view label = label_of(callee, kRequestCalls);
            if (!label.empty()) requests.append_text(label);
        }
        // Tested independently of the request check, and the full callee name is stored, so one
        // call can appear in both the request and async lists.
        if (contains_any(callee, kAsyncParts)) async_ops.append_text(callee);
    };
    // `walk_blocks` takes the visitor by lvalue reference, hence the named lambda.
    walk_blocks(body, visit);
}

// Names of the regular parameters whose annotation mentions Request.
Ref request_params(PyObject* node) {
    List out;
    Ref arguments = try_attr(node, attr::args);
    // A node without an `args` attribute yields an empty list.
    if (!arguments) return out.take();
    Ref params = try_attr(arguments.get(), attr::args);
    // Only the regular positional parameters are read; positional-only, keyword-only and star
    // parameters are not.
    for (Ref param : as_list(params.get())) {
        Ref annotation = try_attr(param.get(), attr::annotation);
        if (!annotation || annotation.is_none()) continue;
        // A case-sensitive substring test on the annotation text, so both `Request` and
        // `sanic.Request` match.
        if (!contains(types::annotation_text(annotation.get()), "Request")) continue;
        Ref name = try_attr(param.get(), attr::arg);
        // Only parameter names that are str objects are kept.
        if (name && PyUnicode_Check(name.get())) out.append(name);
    }
    return out.take();
}

// --- handler stage -------------------------------------------------------------------------

constexpr std::array kHandlerDecorators = {
    "app.route"sv, "app.get"sv, "app.post"sv, "app.put"sv, "app.delete"sv, "app.patch"sv, "app.head"sv,
    "app.options"sv, "bp.route"sv, "bp.get"sv, "bp.post"sv, "bp.put"sv, "bp.delete"sv, "bp.patch"sv,
    "bp.head"sv, "bp.options"sv, "authorized"sv, "inject"sv, "validate"sv,
};
// Besides the exact rows, any name containing one of these parts qualifies, for example any name
// containing "authorized".
constexpr std::array kHandlerDecoratorParts = {"sanic"sv, ".route"sv, ".get"sv, ".post"sv, "authorized"sv};

// Callee names are dotted names, which never hold "("; those rows never match.
constexpr std::array kHandlerCallParts = {
    "sanic."sv,          "Sanic("sv,          "Blueprint("sv,       "response.json("sv,  "response.text("sv,
    "response.html("sv,  "response.file("sv,  "response.redirect("sv, "request.json"sv,  "request.form"sv,
    "request.files"sv,   "request.args"sv,    "request.headers"sv,  "request.cookies"sv,
};
// Scanned with `label_of`, so the first contained pattern gives the method.
constexpr std::array kHandlerMethods = {
    Label{".get", "GET"},     Label{".post", "POST"}, Label{".put", "PUT"},         Label{".delete", "DELETE"},
    Label{".patch", "PATCH"}, Label{".head", "HEAD"}, Label{".options", "OPTIONS"},
};

// Shared by the gate and by the decorator loop of `detect_sanic_handlers`.
bool is_handler_decorator(std::string_view name) noexcept {
    return equals_any(name, kHandlerDecorators) || contains_any(name, kHandlerDecoratorParts);
}

bool is_handler_call(std::string_view callee) noexcept { return contains_any(callee, kHandlerCallParts); }

}  // namespace

// After the gate, every decorator is applied, including those that did not open the gate. The path
// and query parameter lists are always empty.
std::optional<Dict> detect_sanic_routes(const FunctionView& fn) {
    if (!any_decorator(fn, opens_route_gate)) return std::nullopt;

    RouteState s;
    for (const DecoratorView& d : fn.decorators) apply_route_decorator(s, d);
    Ref body_params = request_params(fn.node);
    List responses;
    List requests;
    List async_ops;
    scan_route_body(fn.body, responses, requests, async_ops);

    Dict info;
    info.set_text(web_key::route_type, s.route_type);
    info.set(web_key::http_method, text_or_none(s.http_method));
    info.set(web_key::route_path, or_none(s.route_path));
    // The literal "blueprint" is recorded, not the blueprint's own name.
    info.set(web_key::blueprint_name, s.blueprint ? py_text("blueprint") : none());
    info.set_bool(web_key::is_websocket, s.is_websocket);
    info.set_bool(web_key::is_middleware, s.is_middleware);
    info.set_bool(web_key::is_listener, s.is_listener);
    info.set_bool(web_key::is_exception_handler, s.is_exception_handler);
    info.set(web_key::listener_event, or_none(s.listener_event));
    // Exception types default to an empty list; the other optional fields default to None.
    info.set(web_key::exception_types, or_empty_list(s.exception_types));
    info.set(web_key::middleware_type, or_none(s.middleware_type));
    info.set(web_key::path_params, List().take());
    info.set(web_key::query_params, List().take());
    info.set(web_key::body_params, body_params);
    info.set(web_key::response_types, responses.get());
    info.set(web_key::request_methods, requests.get());
    info.set(web_key::async_operations, async_ops.get());
    info.set_bool(web_key::is_async, fn.is_async);
    // The key is present only when a static decorator supplied a string second argument.
    if (s.static_file_path) info.set(web_key::static_file_path, s.static_file_path);
    return info;
}

// The gate passes on a handler decorator or on a top-level call containing a `kHandlerCallParts`
// row.
std::optional<Dict> detect_sanic_handlers(const FunctionView& fn) {
    if (!any_decorator(fn, is_handler_decorator) && !any_top_level_call(fn, is_handler_call)) return std::nullopt;

    bool route_handler = false;
    bool blueprint = false;
    List methods;
    // Each qualifying decorator may append a method, so two GET decorators give ["GET", "GET"].
    for (const DecoratorView& d : fn.decorators) {
        if (!is_handler_decorator(d.name)) continue;
        route_handler = true;
        const std::string_view method = label_of(d.name, kHandlerMethods);
        if (!method.empty()) methods.append_text(method);
        if (contains(d.name, "bp.")) blueprint = true;
    }
    List requests;
    List responses;
    // Callees containing "request." are taken first; of the others, those containing "response."
    // are responses.
    request_and_response_calls(
        fn, [](std::string_view callee) { return contains(callee, "response."); }, requests, responses);

    Dict info;
    info.set_bool(web_key::is_route_handler, route_handler);
    info.set(web_key::http_methods, methods.get());
    info.set_none(web_key::route_path);
    info.set_bool(web_key::is_async, fn.is_async);
    info.set_bool(web_key::uses_blueprint, blueprint);
    // Always false; no middleware test is made here.
    info.set_bool(web_key::has_middleware, false);
    info.set(web_key::request_operations, requests.get());
    info.set(web_key::response_operations, responses.get());
    return info;
}

}  // namespace vyr::detect
