// Web framework detector stages of the function record, and the class side of the Django
// detector.
#pragma once

#include "detectors/detector.hpp"

#include <type_traits>

namespace vyr::detect {

std::optional<Dict> detect_flask(const FunctionView& fn);           // flask_info
std::optional<Dict> detect_fastapi(const FunctionView& fn);         // fastapi_info
std::optional<Dict> detect_sanic_routes(const FunctionView& fn);    // sanic_info, route shape
std::optional<Dict> detect_django(const FunctionView& fn);          // django_info
std::optional<Dict> detect_tornado(const FunctionView& fn);         // tornado_info
std::optional<Dict> detect_sanic_handlers(const FunctionView& fn);  // sanic_info, handler shape
std::optional<Dict> detect_pyramid(const FunctionView& fn);         // pyramid_info

// A class is a Django view when one of its bases names a view class. Class decorators do
// not count.
bool is_django_view(PyObject* class_node);

// The django_info record of a class (call only when is_django_view holds).
Dict build_django_info(PyObject* class_node);

static_assert(std::is_same_v<decltype(&detect_flask), StageFn>);
static_assert(std::is_same_v<decltype(&detect_fastapi), StageFn>);
static_assert(std::is_same_v<decltype(&detect_sanic_routes), StageFn>);
static_assert(std::is_same_v<decltype(&detect_django), StageFn>);
static_assert(std::is_same_v<decltype(&detect_tornado), StageFn>);
static_assert(std::is_same_v<decltype(&detect_sanic_handlers), StageFn>);
static_assert(std::is_same_v<decltype(&detect_pyramid), StageFn>);

}  // namespace vyr::detect
