// What a framework detector stage sees of one function, and the shape of a stage.
#pragma once

#include "core/build.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vyr::detect {

struct DecoratorView {
    std::string name;   // the decorator entry's `name` (final identifier, never a dot)
    bool is_call;       // the entry's `has_args`
    PyObject* expr;     // the decorator expression node (borrowed), for call_arguments()
};

namespace data {
class SharedWalk;
}

struct FunctionView {
    PyObject* node;                               // the FunctionDef / AsyncFunctionDef
    std::string_view name;                        // the function's name
    bool is_async;                                // node kind is AsyncFunctionDef
    std::span<const DecoratorView> decorators;    // in decorator_list order
    PyObject* body;                               // the node's `body` (borrowed; may be a non-list)
    std::span<const std::string> top_level_calls; // dotted_name of each call directly in body
    data::SharedWalk* body_walk = nullptr;        // the data detectors' walk of `body`, made once
};

// A detector stage: the info record when the stage fires, nothing otherwise.
using StageFn = std::optional<Dict> (*)(const FunctionView&);

}  // namespace vyr::detect
