// Interned keys of the web framework info records (flask_info, fastapi_info, django_info,
// sanic_info, tornado_info, pyramid_info) and of their nested entries.
#pragma once

#include "core/interned.hpp"

// An X-macro list of the keys: each X(identifier, "text") entry pairs a C++ identifier with the
// key text, and here the two are always spelled the same. The list expands only when a caller
// passes its own X, so each use can turn the same entries into whatever it needs. Keys that
// several records use are listed once, in the shared group. The grouping comments are removed
// before the macro is expanded, so they add nothing to the expansion. Every line except the last
// ends in a backslash, so a key added after "context" needs one on that line too.
#define VYR_WEB_KEYS(X)                                   \
    /* shared by several records */                       \
    X(route_type, "route_type")                           \
    X(http_method, "http_method")                         \
    X(http_methods, "http_methods")                       \
    X(route_path, "route_path")                           \
    X(blueprint_name, "blueprint_name")                   \
    X(is_websocket, "is_websocket")                       \
    X(is_middleware, "is_middleware")                     \
    X(is_exception_handler, "is_exception_handler")       \
    X(exception_types, "exception_types")                 \
    X(middleware_type, "middleware_type")                 \
    X(path_params, "path_params")                         \
    X(query_params, "query_params")                       \
    X(body_params, "body_params")                         \
    X(response_types, "response_types")                   \
    X(request_methods, "request_methods")                 \
    X(async_operations, "async_operations")               \
    X(is_async, "is_async")                               \
    X(request_operations, "request_operations")           \
    X(response_operations, "response_operations")         \
    /* flask_info */                                      \
    X(is_api_endpoint, "is_api_endpoint")                 \
    X(is_restful_resource, "is_restful_resource")         \
    X(is_restx_resource, "is_restx_resource")             \
    X(auth_required, "auth_required")                     \
    X(auth_type, "auth_type")                             \
    X(cache_enabled, "cache_enabled")                     \
    X(cache_timeout, "cache_timeout")                     \
    X(error_codes, "error_codes")                         \
    X(api_models, "api_models")                           \
    X(api_doc, "api_doc")                                 \
    X(marshal_model, "marshal_model")                     \
    X(expect_model, "expect_model")                       \
    X(response_model, "response_model")                   \
    /* fastapi_info */                                    \
    X(router_name, "router_name")                         \
    X(is_event_handler, "is_event_handler")               \
    X(event_type, "event_type")                           \
    X(dependencies, "dependencies")                       \
    X(pydantic_models, "pydantic_models")                 \
    X(http_exceptions, "http_exceptions")                 \
    X(response_models, "response_models")                 \
    X(middleware_analysis, "middleware_analysis")         \
    X(type, "type")                                       \
    X(function, "function")                               \
    X(name, "name")                                       \
    X(source, "source")                                   \
    X(has_request_param, "has_request_param")             \
    X(has_call_next_param, "has_call_next_param")         \
    X(is_valid_middleware, "is_valid_middleware")         \
    X(patterns, "patterns")                               \
    /* django_info */                                     \
    X(framework_type, "framework_type")                   \
    X(view_type, "view_type")                             \
    X(url_pattern, "url_pattern")                         \
    X(model_name, "model_name")                           \
    X(template_name, "template_name")                     \
    X(form_class, "form_class")                           \
    X(serializer_class, "serializer_class")               \
    X(permission_classes, "permission_classes")           \
    X(authentication_classes, "authentication_classes")   \
    X(throttle_classes, "throttle_classes")               \
    X(queryset_operations, "queryset_operations")         \
    X(context_processors, "context_processors")           \
    X(middleware_classes, "middleware_classes")           \
    X(is_generic_view, "is_generic_view")                 \
    X(is_api_view, "is_api_view")                         \
    X(is_admin_view, "is_admin_view")                     \
    X(is_function_based, "is_function_based")             \
    X(is_class_based, "is_class_based")                   \
    X(is_detail_action, "is_detail_action")               \
    X(has_custom_queryset, "has_custom_queryset")         \
    /* sanic_info (routes) */                             \
    X(is_listener, "is_listener")                         \
    X(listener_event, "listener_event")                   \
    X(static_file_path, "static_file_path")               \
    /* sanic_info (handlers) */                           \
    X(is_route_handler, "is_route_handler")               \
    X(uses_blueprint, "uses_blueprint")                   \
    X(has_middleware, "has_middleware")                   \
    /* tornado_info */                                    \
    X(is_handler_method, "is_handler_method")             \
    X(is_authenticated, "is_authenticated")               \
    X(uses_executor, "uses_executor")                     \
    X(handler_operations, "handler_operations")           \
    /* pyramid_info */                                    \
    X(is_view, "is_view")                                 \
    X(route_name, "route_name")                           \
    X(renderer, "renderer")                               \
    X(permission, "permission")                           \
    X(context, "context")

// Passes the list macro itself, not its expansion, to VYR_DEFINE_NAMES under the name web_key, so
// that macro supplies the X applied to each entry.
VYR_DEFINE_NAMES(web_key, VYR_WEB_KEYS)
