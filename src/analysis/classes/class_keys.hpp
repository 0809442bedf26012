// Interned keys of class records and their summaries.
#pragma once

#include "core/interned.hpp"

// Each X entry pairs a C++ identifier with the key text. Only nested_classes differs from its
// text, as "__nested_classes__". The groups follow the dictionary each key is used in. The keys
// that summaries read from method and attribute records must match what the record builders write;
// a mismatch makes those fields look absent. total_methods is listed once and is shared by the
// type summary and the quality metrics. high, simple and none are value texts, not keys.
#define VYR_CLASS_KEYS(X)                                               \
    /* the class record */                                              \
    X(name, "name")                                                     \
    X(line_number, "line_number")                                       \
    X(docstring, "docstring")                                           \
    X(base_classes, "base_classes")                                     \
    X(inheritance_analysis, "inheritance_analysis")                     \
    X(decorators, "decorators")                                         \
    X(django_info, "django_info")                                       \
    X(is_django, "is_django")                                           \
    X(methods, "methods")                                               \
    X(constructor_params, "constructor_params")                         \
    X(instance_attributes, "instance_attributes")                       \
    X(class_attributes, "class_attributes")                             \
    X(type_summary, "type_summary")                                     \
    X(design_patterns, "design_patterns")                               \
    X(quality_metrics, "quality_metrics")                               \
    X(anti_patterns, "anti_patterns")                                   \
    X(nested_classes, "__nested_classes__")                             \
    /* inheritance */                                                   \
    X(base_count, "base_count")                                         \
    X(has_generic_bases, "has_generic_bases")                           \
    X(has_protocol_bases, "has_protocol_bases")                         \
    X(has_abc_bases, "has_abc_bases")                                   \
    X(complex_bases, "complex_bases")                                   \
    X(inheritance_complexity_score, "inheritance_complexity_score")     \
    X(has_multiple_inheritance, "has_multiple_inheritance")             \
    X(mro_complexity, "mro_complexity")                                 \
    X(high, "high")                                                     \
    X(simple, "simple")                                                 \
    X(none, "none")                                                     \
    /* what the summaries read from attribute records */                \
    X(type, "type")                                                     \
    X(is_generic, "is_generic")                                         \
    X(is_union, "is_union")                                             \
    /* what the summaries read from method records */                   \
    X(return_type, "return_type")                                       \
    X(return_type_analysis, "return_type_analysis")                     \
    X(return_is_generic, "return_is_generic")                           \
    X(return_is_union, "return_is_union")                               \
    X(return_is_protocol, "return_is_protocol")                         \
    X(return_is_callable, "return_is_callable")                         \
    X(nesting_depth, "nesting_depth")                                   \
    X(sloc, "sloc")                                                     \
    X(complexity, "complexity")                                         \
    X(cyclomatic, "cyclomatic")                                         \
    /* type summary */                                                  \
    X(total_methods, "total_methods")                                   \
    X(typed_methods, "typed_methods")                                   \
    X(method_type_coverage, "method_type_coverage")                     \
    X(total_attributes, "total_attributes")                             \
    X(typed_attributes, "typed_attributes")                             \
    X(attribute_type_coverage, "attribute_type_coverage")               \
    X(uses_generics, "uses_generics")                                   \
    X(uses_unions, "uses_unions")                                       \
    X(uses_protocols, "uses_protocols")                                 \
    X(uses_callables, "uses_callables")                                 \
    X(generic_methods, "generic_methods")                               \
    X(union_methods, "union_methods")                                   \
    X(protocol_methods, "protocol_methods")                             \
    X(callable_methods, "callable_methods")                             \
    X(generic_attributes, "generic_attributes")                         \
    X(union_attributes, "union_attributes")                             \
    X(max_method_type_complexity, "max_method_type_complexity")         \
    X(inheritance_complexity, "inheritance_complexity")                 \
    X(class_sophistication_score, "class_sophistication_score")         \
    X(type_quality_score, "type_quality_score")                         \
    /* design patterns */                                               \
    X(singleton_class, "singleton_class")                               \
    X(factory_class, "factory_class")                                   \
    X(observer_class, "observer_class")                                 \
    X(strategy_class, "strategy_class")                                 \
    X(abstract_factory, "abstract_factory")                             \
    X(builder_class, "builder_class")                                   \
    X(adapter_class, "adapter_class")                                   \
    X(facade_class, "facade_class")                                     \
    X(detected_class_patterns, "detected_class_patterns")               \
    X(class_pattern_count, "class_pattern_count")                       \
    /* quality metrics */                                               \
    X(god_methods, "god_methods")                                       \
    X(complex_methods, "complex_methods")                               \
    X(total_sloc, "total_sloc")                                         \
    X(avg_method_size, "avg_method_size")                               \
    X(max_method_complexity, "max_method_complexity")                   \
    X(god_method_ratio, "god_method_ratio")                             \
    X(complex_method_ratio, "complex_method_ratio")                     \
    X(is_god_class, "is_god_class")                                     \
    X(class_quality_score, "class_quality_score")                       \
    /* anti-patterns */                                                 \
    X(god_object, "god_object")                                         \
    X(anemic_model, "anemic_model")                                     \
    X(feature_envy, "feature_envy")                                     \
    X(inappropriate_intimacy, "inappropriate_intimacy")                 \
    X(lazy_class, "lazy_class")                                         \
    X(data_class, "data_class")                                         \
    X(detected_anti_patterns, "detected_anti_patterns")                 \
    X(anti_pattern_count, "anti_pattern_count")

// Expands the list into the class_key names that class_summaries.cpp refers to as `ck::`; adding a
// key needs only one X line above.
VYR_DEFINE_NAMES(class_key, VYR_CLASS_KEYS)
