// FastAPI endpoints, middleware, event and exception handlers: decorator rules, annotated
// parameters, dependencies, response models and a body scan.
#include "analysis/types/type_strings.hpp"
#include "detectors/web.hpp"
#include "detectors/web_common.hpp"
#include "detectors/web_keys.hpp"

#include <array>

namespace vyr::detect {
namespace {

using namespace std::string_view_literals;

// Decorator names are final identifiers, so rows and parts with a dot never match; they
// describe the usual spellings.
constexpr std::array kGateNames = {
    "app.get"sv, "get"sv, "app.post"sv, "post"sv, "app.put"sv, "put"sv, "app.delete"sv, "delete"sv,
    "app.patch"sv, "patch"sv, "app.head"sv, "head"sv, "app.options"sv, "options"sv, "app.trace"sv, "trace"sv,
    "router.get"sv, "router.post"sv, "router.put"sv, "router.delete"sv, "router.patch"sv, "router.head"sv,
    "router.options"sv, "router.trace"sv, "app.websocket"sv, "websocket"sv, "router.websocket"sv,
    "app.middleware"sv, "middleware"sv, "app.on_event"sv, "on_event"sv, "app.exception_handler"sv,
    "exception_handler"sv, "Depends"sv,
};
// Substrings, not whole names: the third test in opens_gate passes a name only when it contains
// both `app.` and one of these words.
constexpr std::array kAppRouteParts = {
    "get"sv, "post"sv, "put"sv, "delete"sv, "patch"sv, "head"sv, "options"sv, "trace"sv, "websocket"sv,
};
// A decorator name that contains either part anywhere opens the gate by itself, with no whole-name
// match needed.
constexpr std::array kGateParts = {"router."sv, "fastapi"sv};

// Maps a decorator name to the upper-case method stored in `http_method`. apply_decorator tries
// this table before its websocket, middleware, event and exception tests, so a name that gets a
// label here is always an HTTP endpoint.
constexpr std::array kHttpRules = {
    Label{"get", "GET"},     Label{"post", "POST"}, Label{"put", "PUT"},         Label{"delete", "DELETE"},
    Label{"patch", "PATCH"}, Label{"head", "HEAD"}, Label{"options", "OPTIONS"}, Label{"trace", "TRACE"},
};

// Substring tests on the annotation text. They are tried after Path and Query, so an annotation
// text that contains both "Path" and "Body" files the parameter under path only.
constexpr std::array kBodyParamParts = {"Body"sv, "Form"sv, "File"sv};

// Annotation names recorded as dependencies.
constexpr std::array kDependencyNames = {
    "Request"sv,   "Response"sv,     "HTTPException"sv, "Depends"sv,     "Security"sv,    "HTTPBearer"sv,
    "HTTPBasic"sv, "APIKeyHeader"sv, "APIKeyQuery"sv,   "APIKeyCookie"sv, "OAuth2PasswordBearer"sv,
};

// Searched in this order by first_contained. A callee that matches none of these but still
// contains "Response" gets the generic label "Response" in classify_return.
constexpr std::array kResponseClasses = {
    "JSONResponse"sv, "PlainTextResponse"sv, "HTMLResponse"sv,
    "RedirectResponse"sv, "FileResponse"sv, "StreamingResponse"sv,
};

// Substrings, so "UserModel" or "ItemSchema" count as models whatever their first letter.
constexpr std::array kModelParts = {"BaseModel"sv, "Schema"sv, "Model"sv};
// Substrings that veto an upper-case text. "Optional[str]" is not a model, and neither is "Point",
// because it contains "int".
constexpr std::array kBuiltinParts = {"str"sv, "int"sv, "float"sv, "bool"sv};
// Tested with ends_with on the full text. "schemas.UserResponse" therefore qualifies even though
// it starts with a lower-case letter.
constexpr std::array kResponseSuffixes = {"Response"sv, "Model"sv, "Schema"sv};
// Substrings of a callee name. For example, a plain call to `asyncio.create_task(...)` is recorded
// under its callee text.
constexpr std::array kAsyncParts = {"async"sv, "await"sv};

// Three tests, any one of which is enough: an exact gate name, a gate part anywhere in the name,
// or both `app.` and a route word. "Depends" is an exact gate name, so a function with only that
// decorator is still analysed, and its route_type stays "unknown".
bool opens_gate(std::string_view name) noexcept {
    if (equals_any(name, kGateNames) || contains_any(name, kGateParts)) return true;
    return contains(name, "app.") && contains_any(name, kAppRouteParts);
}

// True when the text starts with an upper-case letter.
bool starts_upper(std::string_view t) noexcept {
    // Empty text has no first letter, so it is not upper case.
    if (t.empty()) return false;
    const auto lead = static_cast<unsigned char>(t[0]);
    // ASCII lead byte: only A to Z count, with no decoding needed.
    if (lead < 0x80) return lead >= 'A' && lead <= 'Z';
    // Decode the first code point of the UTF-8 text.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    // A lead byte from 0x80 to 0xBF is a continuation byte, so extra is -1. That case, and a
    // sequence cut short by the end of the text, both give false.
    if (extra < 0 || t.size() <= static_cast<std::size_t>(extra)) return false;
    // Keeps only the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "É" (0xC3 0x89), cp starts as 0x03, and the loop gives (0x03 << 6) | 0x09 = 0xC9,
    // which is U+00C9.
    Py_UCS4 cp = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (static_cast<unsigned char>(t[i]) & 0x3F);
    // Uses Python's own Unicode upper-case test, so non-Latin capitals count too.
    return Py_UNICODE_ISUPPER(cp);
}

// A type or expression text that looks like a data model.
bool looks_like_model(std::string_view t) noexcept {
    if (contains_any(t, kModelParts)) return true;
    // Otherwise a capitalised text counts unless it contains a builtin type name. "Item" passes
    // and "Str" passes, but "String" fails because it contains "str".
    return starts_upper(t) && !contains_any(t, kBuiltinParts);
}

// Accepts the response suffixes first, then falls back to the looser model test.
bool looks_like_response(std::string_view name) noexcept {
    for (std::string_view suffix : kResponseSuffixes)
        if (name.ends_with(suffix)) return true;
    return looks_like_model(name);
}

// Filled by apply_decorator across all decorators in order. Each matching decorator overwrites
// route_type, so the last match wins, while the is_ flags only ever go from false to true. The
// Refs stay empty until a decorator supplies them; detect_fastapi turns empty ones into None or an
// empty list.
struct FastapiState {
    std::string_view route_type = "unknown";
    std::string_view http_method;
    Ref route_path;
    bool router = false;
    bool is_websocket = false;
    bool is_middleware = false;
    bool is_event_handler = false;
    bool is_exception_handler = false;
    Ref event_type;
    Ref exception_types;
    Ref middleware_type;
};

void apply_route_refinements(FastapiState& s, const DecoratorView& d) {
    // Keeps an earlier path when this decorator has no text first argument.
    if (Ref path = first_text_argument(d)) s.route_path = path;
    // `router_name` in the result is only this flag; the text before the dot is not kept.
    if (std::string_view(d.name).starts_with("router.")) s.router = true;
}

// Branch order decides overlaps: an HTTP label first, then substrings "websocket", "middleware",
// "on_event" and "exception_handler". A name that matches none of them changes nothing.
void apply_decorator(FastapiState& s, const DecoratorView& d) {
    const std::string_view n = d.name;
    if (const std::string_view method = label_of(n, kHttpRules); !method.empty()) {
        s.route_type = "http_endpoint";
        s.http_method = method;
        apply_route_refinements(s, d);
    } else if (contains(n, "websocket")) {
        s.route_type = "websocket";
        s.is_websocket = true;
        apply_route_refinements(s, d);
    } else if (contains(n, "middleware")) {
        s.route_type = "middleware";
        s.is_middleware = true;
        // The middleware kind comes from the first text argument, for example "http" in
        // `middleware("http")`.
        if (Ref type = first_text_argument(d)) s.middleware_type = type;
    } else if (contains(n, "on_event")) {
        s.route_type = "event_handler";
        s.is_event_handler = true;
        if (Ref event = first_text_argument(d)) s.event_type = event;
    } else if (contains(n, "exception_handler")) {
        s.route_type = "exception_handler";
        s.is_exception_handler = true;
        // Exception types are read as object names, so `exception_handler(ValueError)` records
        // ValueError.
        if (Ref types = object_name_arguments(d)) s.exception_types = types;
    }
    // A decorator named Depends would add its arguments to `dependencies`, but the parameter
    // step below always replaces that list, so nothing is kept from it.
}

// One parameter can appear in both `models` and `body`. `dependencies` is built independently of
// which of path, query or body it went to.
struct Parameters {
    List path;
    List query;
    List body;
    List models;
    List dependencies;
    bool has_request = false;
    bool has_call_next = false;
};

// A call annotation counts only when its callee contains "Depends", and the entry records that
// callee under `function`. A bare name must equal one of kDependencyNames exactly. Other kinds add
// nothing; a subscript such as `Annotated[int, Depends(f)]` is not looked into.
void dependency_of(PyObject* annotation, List& out) {
    const Kind kind = node_kind(annotation);
    if (kind == Kind::Call) {
        std::string callee;
        if (!callee_name(annotation, callee) || !contains(callee, "Depends")) return;
        Dict entry;
        entry.set_text(web_key::type, "Depends");
        entry.set_text(web_key::function, callee);
        out.append(entry);
    } else if (kind == Kind::Name) {
        Ref id = try_attr(annotation, attr::id);
        if (!id || !PyUnicode_Check(id.get()) || !equals_any(text_of(id.get()), kDependencyNames)) return;
        Dict entry;
        entry.set(web_key::type, id);
        out.append(entry);
    }
}

// Reads only `args.args`, the positional-or-keyword parameters of Python's ast. Keyword-only
// parameters and *args are not seen.
Parameters read_parameters(PyObject* node) {
    Parameters p;
    Ref arguments = try_attr(node, attr::args);
    // With no `args` attribute, every list is empty and both flags are false.
    if (!arguments) return p;
    Ref params = try_attr(arguments.get(), attr::args);
    for (Ref param : as_list(params.get())) {
        Ref name = try_attr(param.get(), attr::arg);
        if (!name || !PyUnicode_Check(name.get())) continue;
        const std::string_view text = text_of(name.get());
        // These flags are set before the annotation check, so an unannotated `request` or
        // `call_next` still counts for middleware validity.
        if (text == "request") p.has_request = true;
        if (text == "call_next") p.has_call_next = true;
        Ref annotation = try_attr(param.get(), attr::annotation);
        // Unannotated parameters are skipped for both classification and dependencies.
        if (!annotation || annotation.is_none()) continue;
        const std::string type = types::annotation_text(annotation.get());
        // First match wins, on substrings of the annotation text. "Item" contains no Path, Query,
        // Body, Form or File, so it goes to looks_like_model and is added to both models and body.
        if (contains(type, "Path")) {
            p.path.append(name);
        } else if (contains(type, "Query")) {
            p.query.append(name);
        } else if (contains_any(type, kBodyParamParts)) {
            p.body.append(name);
        } else if (looks_like_model(type)) {
            p.models.append(name);
            p.body.append(name);
        }
        // Runs for every annotated parameter, whichever branch above was taken.
        dependency_of(annotation.get(), p.dependencies);
    }
    return p;
}

// Each model entry records the name and the place it was found: the return annotation or a return
// statement.
void add_model(List& out, PyObject* name, std::string_view source) {
    Dict entry;
    entry.set(web_key::name, name);
    entry.set_text(web_key::source, source);
    out.append(entry);
}

// A model named by the return annotation, looking through subscripts (List[Item] gives Item).
void annotation_model(PyObject* node, List& out) {
    RecursionGuard guard;
    const Kind kind = node_kind(node);
    if (kind == Kind::Name) {
        Ref id = try_attr(node, attr::id);
        if (id && PyUnicode_Check(id.get()) && looks_like_response(text_of(id.get())))
            add_model(out, id.get(), "return_annotation");
    } else if (kind == Kind::Subscript) {
        Ref slice = try_attr(node, attr::slice);
        if (slice) annotation_model(slice.get(), out);
    }
}

// Collects annotation models first, then names from return statements. The same model can
// therefore appear twice, once for each source.
Ref response_models(PyObject* node, PyObject* body) {
    List out;
    Ref returns = try_attr(node, attr::returns);
    if (returns && !returns.is_none()) annotation_model(returns.get(), out);
    auto visit = [&](PyObject* stmt) {
        if (node_kind(stmt) != Kind::Return) return;
        Ref value = try_attr(stmt, attr::value);
        if (!value || value.is_none()) return;
        // The returned value as dotted text, so a name like `user_response` or `models.Item` can
        // be tested by suffix or model rules.
        const std::string name = dotted_name(value.get());
        if (looks_like_response(name)) add_model(out, py_text(name).get(), "return_statement");
    };
    walk_nested(body, visit);
    return out.take();
}

// Looks at Expr and Assign statements whose value's dotted name contains "call_next". A bare
// expression counts as an invocation, and an assignment counts as a response modification.
Dict middleware_analysis(const Parameters& p, PyObject* body) {
    List patterns;
    auto visit = [&](PyObject* stmt) {
        const Kind kind = node_kind(stmt);
        if (kind != Kind::Expr && kind != Kind::Assign) return;
        Ref value = try_attr(stmt, attr::value);
        if (!value || !contains(dotted_name(value.get()), "call_next")) return;
        patterns.append_text(kind == Kind::Expr ? "call_next_invocation" : "response_modification");
    };
    walk_nested(body, visit);
    Dict out;
    out.set_bool(web_key::has_request_param, p.has_request);
    out.set_bool(web_key::has_call_next_param, p.has_call_next);
    // Valid only when parameters named exactly `request` and `call_next` are both present,
    // annotated or not.
    out.set_bool(web_key::is_valid_middleware, p.has_request && p.has_call_next);
    out.set(web_key::patterns, patterns.get());
    return out;
}

struct BodyFacts {
    List responses;
    List http_exceptions;
    List async_operations;
};

// `callee` is a scratch buffer shared with scan_body, overwritten by each callee_name call.
void classify_return(PyObject* value, List& out, std::string& callee) {
    const Kind kind = node_kind(value);
    switch (kind) {
        case Kind::Call: {
            if (!callee_name(value, callee)) return;
            std::string_view label = first_contained(callee, kResponseClasses);
            // For example, `MyResponse(...)` contains none of the listed classes but contains
            // "Response", so it gets the generic label. A call without "Response" in its callee
            // adds nothing.
            if (label.empty() && contains(callee, "Response")) label = "Response";
            if (!label.empty()) out.append_text(label);
            return;
        }
        case Kind::Dict:
            out.append_text("dict");
            return;
        case Kind::List:
            out.append_text("list");
            return;
        default:
            // Any constant node is labelled "string".
            if (is_constant_node(value, kind)) {
                out.append_text("string");
            } else if (looks_like_model(types::annotation_text(value))) {
                out.append_text("pydantic_model");
            }
    }
}

BodyFacts scan_body(PyObject* body) {
    BodyFacts facts;
    std::string callee;
    // The visitor receives each statement with its kind from walk_blocks; kinds not handled below
    // are ignored.
    auto visit = [&](PyObject* stmt, Kind kind) {
        switch (kind) {
            case Kind::Return: {
                Ref value = try_attr(stmt, attr::value);
                if (value && !value.is_none()) classify_return(value.get(), facts.responses, callee);
                return;
            }
            case Kind::Raise: {
                Ref exc = try_attr(stmt, attr::exc);
                // Counts only `raise` of a call whose callee contains "HTTPException". Re-raising
                // a stored exception object does not count.
                if (exc && node_kind(exc.get()) == Kind::Call && callee_name(exc.get(), callee) &&
                    contains(callee, "HTTPException"))
                    facts.http_exceptions.append_text("HTTPException");
                return;
            }
            case Kind::Expr:
            case Kind::Assign: {
                Ref value = try_attr(stmt, attr::value);
                if (!value) return;
                const Kind value_kind = node_kind(value.get());
                // An awaited value records just "await", not what was awaited: `x = await
                // db.fetch()` gives "await".
                if (value_kind == Kind::Await) {
                    facts.async_operations.append_text("await");
                } else if (value_kind == Kind::Call && callee_name(value.get(), callee) &&
                           contains_any(callee, kAsyncParts)) {
                    // A plain call whose callee contains "async" or "await" records the callee
                    // text itself.
                    facts.async_operations.append_text(callee);
                }
                return;
            }
            default:
                return;
        }
    };
    walk_blocks(body, visit);
    return facts;
}

}  // namespace

std::optional<Dict> detect_fastapi(const FunctionView& fn) {
    // Without a decorator that opens the gate, the function gets no FastAPI result at all.
    if (!any_decorator(fn, opens_gate)) return std::nullopt;

    FastapiState s;
    // Decorators are applied in list order, so the last matching one decides route_type.
    for (const DecoratorView& d : fn.decorators) apply_decorator(s, d);
    Parameters params = read_parameters(fn.node);
    Ref models = response_models(fn.node, fn.body);
    BodyFacts facts = scan_body(fn.body);

    Dict info;
    info.set_text(web_key::route_type, s.route_type);
    info.set(web_key::http_method, text_or_none(s.http_method));
    info.set(web_key::route_path, or_none(s.route_path));
    // The value is the fixed text "router" whenever any decorator starts with "router.".
    info.set(web_key::router_name, s.router ? py_text("router") : none());
    info.set_bool(web_key::is_websocket, s.is_websocket);
    info.set_bool(web_key::is_middleware, s.is_middleware);
    info.set_bool(web_key::is_event_handler, s.is_event_handler);
    info.set_bool(web_key::is_exception_handler, s.is_exception_handler);
    info.set(web_key::event_type, or_none(s.event_type));
    // exception_types is always a list, empty when no exception handler named any types.
    info.set(web_key::exception_types, or_empty_list(s.exception_types));
    info.set(web_key::middleware_type, or_none(s.middleware_type));
    info.set(web_key::dependencies, params.dependencies.get());
    info.set(web_key::path_params, params.path.get());
    info.set(web_key::query_params, params.query.get());
    info.set(web_key::body_params, params.body.get());
    info.set(web_key::pydantic_models, params.models.get());
    info.set(web_key::response_types, facts.responses.get());
    info.set(web_key::http_exceptions, facts.http_exceptions.get());
    info.set(web_key::async_operations, facts.async_operations.get());
    info.set_bool(web_key::is_async, fn.is_async);
    info.set(web_key::response_models, models);
    // The middleware_analysis key is present only for middleware functions.
    if (s.is_middleware) info.set(web_key::middleware_analysis, middleware_analysis(params, fn.body));
    return info;
}

}  // namespace vyr::detect
