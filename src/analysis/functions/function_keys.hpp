// Interned keys of function and method records, parameter entries, decorator entries, the
// docstring parity and type summary records, and the detector stage keys.
#pragma once

#include "core/interned.hpp"

// Each entry pairs a C++ identifier with the Python string it stands for, and VYR_DEFINE_NAMES
// expands the list into the function_key namespace used as fk:: in the record builders. An
// identifier that would clash with a C++ keyword takes a trailing underscore (static_, class_,
// default_), but its string stays plain. Not every entry is a key: instance, static and class
// serve as the values of method_type. Each detector stage has a pair: an info record key and an
// is_ flag.
#define VYR_FUNCTION_KEYS(X)                                       \
    /* the record head */                                          \
    X(name, "name")                                                \
    X(line_number, "line_number")                                  \
    X(docstring, "docstring")                                      \
    X(is_async, "is_async")                                        \
    X(decorators, "decorators")                                    \
    X(parameters, "parameters")                                    \
    X(method_type, "method_type")                                  \
    X(is_property, "is_property")                                  \
    X(instance, "instance")                                        \
    X(static_, "static")                                           \
    X(class_, "class")                                             \
    /* the return annotation */                                    \
    X(return_type, "return_type")                                  \
    X(return_type_analysis, "return_type_analysis")                \
    X(return_is_optional, "return_is_optional")                    \
    X(return_base_type, "return_base_type")                        \
    X(return_is_generic, "return_is_generic")                      \
    X(return_is_union, "return_is_union")                          \
    X(return_is_literal, "return_is_literal")                      \
    X(return_is_protocol, "return_is_protocol")                    \
    X(return_is_callable, "return_is_callable")                    \
    /* the record's own flag beside the body keys it takes over */ \
    X(is_async_generator, "is_async_generator")                    \
    /* parameter entries and instance attributes */                \
    X(position, "position")                                        \
    X(kind, "kind")                                                \
    X(has_default, "has_default")                                  \
    X(type, "type")                                                \
    X(type_analysis, "type_analysis")                              \
    X(is_optional, "is_optional")                                  \
    X(base_type, "base_type")                                      \
    X(is_generic, "is_generic")                                    \
    X(is_union, "is_union")                                        \
    X(is_literal, "is_literal")                                    \
    X(is_protocol, "is_protocol")                                  \
    X(is_callable, "is_callable")                                  \
    X(type_nesting_depth, "type_nesting_depth")                    \
    X(type_parameter_count, "type_parameter_count")                \
    X(default_, "default")                                         \
    X(default_type, "default_type")                                \
    X(default_is_mutable, "default_is_mutable")                    \
    X(default_type_compatible, "default_type_compatible")          \
    X(type_mismatch_warning, "type_mismatch_warning")              \
    X(value, "value")                                              \
    X(positional_only, "positional_only")                          \
    X(regular, "regular")                                          \
    X(keyword_only, "keyword_only")                                \
    X(vararg, "vararg")                                            \
    X(kwarg, "kwarg")                                              \
    /* type analysis records, as read by the type summary */       \
    X(nesting_depth, "nesting_depth")                              \
    X(parameter_count, "parameter_count")                          \
    /* decorator entries */                                        \
    X(is_builtin, "is_builtin")                                    \
    X(has_args, "has_args")                                        \
    X(num_args, "num_args")                                        \
    X(num_kwargs, "num_kwargs")                                    \
    /* docstring parity */                                         \
    X(docstring_parity, "docstring_parity")                        \
    X(has_docstring, "has_docstring")                              \
    X(documented_params, "documented_params")                      \
    X(actual_params, "actual_params")                              \
    X(param_parity, "param_parity")                                \
    X(has_return_doc, "has_return_doc")                            \
    X(has_actual_return, "has_actual_return")                      \
    X(return_parity, "return_parity")                              \
    X(has_raises_doc, "has_raises_doc")                            \
    X(has_actual_raises, "has_actual_raises")                      \
    X(raises_parity, "raises_parity")                              \
    X(overall_parity_score, "overall_parity_score")                \
    /* type summary */                                             \
    X(type_summary, "type_summary")                                \
    X(uses_generics, "uses_generics")                              \
    X(uses_unions, "uses_unions")                                  \
    X(uses_literals, "uses_literals")                              \
    X(uses_protocols, "uses_protocols")                            \
    X(uses_callables, "uses_callables")                            \
    X(max_type_nesting_depth, "max_type_nesting_depth")            \
    X(total_type_parameters, "total_type_parameters")              \
    X(type_mismatches, "type_mismatches")                          \
    X(mutable_defaults, "mutable_defaults")                        \
    X(type_sophistication_score, "type_sophistication_score")      \
    X(type_quality_score, "type_quality_score")                    \
    X(type_quality_issues, "type_quality_issues")                  \
    /* detector stages: info record and flag */                    \
    X(flask_info, "flask_info")                                    \
    X(is_flask, "is_flask")                                        \
    X(fastapi_info, "fastapi_info")                                \
    X(is_fastapi, "is_fastapi")                                    \
    X(sanic_info, "sanic_info")                                    \
    X(is_sanic, "is_sanic")                                        \
    X(django_info, "django_info")                                  \
    X(is_django, "is_django")                                      \
    X(database_info, "database_info")                              \
    X(is_database, "is_database")                                  \
    X(job_info, "job_info")                                        \
    X(is_job, "is_job")                                            \
    X(email_info, "email_info")                                    \
    X(is_email, "is_email")                                        \
    X(tornado_info, "tornado_info")                                \
    X(is_tornado, "is_tornado")                                    \
    X(pyramid_info, "pyramid_info")                                \
    X(is_pyramid, "is_pyramid")                                    \
    X(tensorflow_info, "tensorflow_info")                          \
    X(is_tensorflow, "is_tensorflow")                              \
    X(pytorch_info, "pytorch_info")                                \
    X(is_pytorch, "is_pytorch")                                    \
    X(sklearn_info, "sklearn_info")                                \
    X(is_sklearn, "is_sklearn")                                    \
    X(transformers_info, "transformers_info")                      \
    X(is_transformers, "is_transformers")                          \
    X(mltracking_info, "mltracking_info")                          \
    X(is_mltracking, "is_mltracking")

// functions.cpp pairs this with VYR_REGISTER_NAMES(function_key).
VYR_DEFINE_NAMES(function_key, VYR_FUNCTION_KEYS)
