// Tornado request handlers: decorators, handler method names and calls on the handler.
#include "detectors/web.hpp"
#include "detectors/web_common.hpp"
#include "detectors/web_keys.hpp"

#include <array>

namespace vyr::detect {
namespace {

using namespace std::string_view_literals;

// Decorator names are final identifiers, so the dotted rows never match; they describe the
// usual spellings.
constexpr std::array kDecoratorNames = {
    "tornado.web.authenticated"sv, "authenticated"sv, "tornado.concurrent.run_on_executor"sv,
    "run_on_executor"sv,           "tornado.gen.coroutine"sv, "gen.coroutine"sv,
    "tornado.web.asynchronous"sv,  "asynchronous"sv,
};
// Any decorator name containing one of these parts also passes the gate.
constexpr std::array kDecoratorParts = {"tornado"sv, "authenticated"sv, "asynchronous"sv, "run_on_executor"sv};

// Handler method names and the method each stands for.
constexpr std::array kHandlerNames = {
    Label{"get", "GET"},         Label{"post", "POST"},       Label{"put", "PUT"},
    Label{"delete", "DELETE"},   Label{"patch", "PATCH"},     Label{"head", "HEAD"},
    Label{"options", "OPTIONS"}, Label{"prepare", "HANDLER"}, Label{"initialize", "HANDLER"},
    Label{"on_finish", "HANDLER"}, Label{"write_error", "HANDLER"},
};

// Callee names are dotted names, which never hold "("; those rows never match.
constexpr std::array kCallParts = {
    "self.write("sv,          "self.finish("sv,      "self.redirect("sv,      "self.render("sv,
    "self.get_argument("sv,   "self.get_arguments("sv, "self.get_body_argument("sv, "self.set_header("sv,
    "self.set_status("sv,     "self.clear_header("sv, "self.clear_all_cookies("sv, "self.set_cookie("sv,
    "self.clear_cookie("sv,   "tornado."sv,          "RequestHandler"sv,      "Application("sv,
};

// Unlike `label_of`, this needs an exact match with the function name: "get" gives GET, "prepare"
// gives HANDLER, and "get_user" gives an empty view.
std::string_view handler_method(std::string_view name) noexcept {
    for (const Label& row : kHandlerNames)
        if (row.pattern == name) return row.label;
    return {};
}

bool is_tornado_decorator(std::string_view name) noexcept {
    return equals_any(name, kDecoratorNames) || contains_any(name, kDecoratorParts);
}

bool is_tornado_call(std::string_view callee) noexcept { return contains_any(callee, kCallParts); }

}  // namespace

// Any one of three tests opens the gate, so an undecorated function named `post` with no Tornado
// calls still gets a record, with `is_handler_method` true and method POST.
std::optional<Dict> detect_tornado(const FunctionView& fn) {
    const std::string_view method = handler_method(fn.name);
    if (!any_decorator(fn, is_tornado_decorator) && method.empty() && !any_top_level_call(fn, is_tornado_call))
        return std::nullopt;

    bool authenticated = false;
    bool executor = false;
    // Both flags scan every decorator by substring, not only those that passed the gate.
    for (const DecoratorView& d : fn.decorators) {
        if (contains(d.name, "authenticated")) authenticated = true;
        if (contains(d.name, "run_on_executor")) executor = true;
    }
    List operations;
    // Keeps the matching callees in body order, with duplicates kept.
    for (const std::string& callee : fn.top_level_calls)
        if (is_tornado_call(callee)) operations.append_text(callee);

    Dict info;
    // True for the non-HTTP handler names too, whose `http_method` is then "HANDLER".
    info.set_bool(web_key::is_handler_method, !method.empty());
    info.set(web_key::http_method, text_or_none(method));
    info.set_bool(web_key::is_authenticated, authenticated);
    info.set_bool(web_key::is_async, fn.is_async);
    info.set_bool(web_key::uses_executor, executor);
    info.set(web_key::handler_operations, operations.get());
    return info;
}

}  // namespace vyr::detect
