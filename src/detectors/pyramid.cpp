// Pyramid views: view decorators and request/response calls of the body.
#include "detectors/web.hpp"
#include "detectors/web_common.hpp"
#include "detectors/web_keys.hpp"

#include <array>

namespace vyr::detect {
namespace {

using namespace std::string_view_literals;

// Exact decorator names that mark a view; `is_view_decorator` also accepts any name containing a
// row of `kViewDecoratorParts`.
constexpr std::array kViewDecorators = {
    "view_config"sv, "view_defaults"sv, "forbidden_view_config"sv, "notfound_view_config"sv, "exception_view_config"sv,
};
// Any decorator name containing one of these parts is a view decorator, so a name such as
// `notfound_view_config` matches here as well as in the exact table.
constexpr std::array kViewDecoratorParts = {"pyramid"sv, "view_config"sv, "view_defaults"sv};

// Callee names are dotted names, which never hold "("; those rows never match.
constexpr std::array kCallParts = {
    "pyramid."sv,       "request."sv,           "Response("sv,     "HTTPFound("sv,
    "HTTPNotFound("sv,  "HTTPForbidden("sv,     "render_to_response("sv, "render("sv,
    "Configurator("sv,  "config.add_route("sv,  "config.add_view("sv, "config.scan("sv,
};
// A callee counts as a response call when it contains a row; the "HTTP" row catches names such as
// `HTTPFound` or `exc.HTTPNotFound`.
constexpr std::array kResponseParts = {"Response("sv, "HTTP"sv};

bool is_view_decorator(std::string_view name) noexcept {
    return equals_any(name, kViewDecorators) || contains_any(name, kViewDecoratorParts);
}

bool is_pyramid_call(std::string_view callee) noexcept { return contains_any(callee, kCallParts); }

}  // namespace

// Returns no record unless the function has a view decorator or a top-level Pyramid call. The
// route, renderer, permission and context keys are always None and `http_methods` is always an
// empty list; only the view flag and the two call lists vary.
std::optional<Dict> detect_pyramid(const FunctionView& fn) {
    const bool is_view = any_decorator(fn, is_view_decorator);
    // Example: an undecorated function whose body calls `request.params.get` passes the gate,
    // because the callee contains "request.", and gets a record with `is_view` false.
    if (!is_view && !any_top_level_call(fn, is_pyramid_call)) return std::nullopt;

    List requests;
    List responses;
    // Callees containing "request." go only to `requests`, so a request call whose name also holds
    // "HTTP" never lands in `responses`.
    request_and_response_calls(
        fn, [](std::string_view callee) { return contains_any(callee, kResponseParts); }, requests, responses);

    Dict info;
    info.set_bool(web_key::is_view, is_view);
    info.set_none(web_key::route_name);
    info.set_none(web_key::route_path);
    info.set(web_key::http_methods, List().take());
    info.set_none(web_key::renderer);
    info.set_none(web_key::permission);
    info.set_none(web_key::context);
    info.set(web_key::request_operations, requests.get());
    info.set(web_key::response_operations, responses.get());
    return info;
}

}  // namespace vyr::detect
