// Builds the FunctionView that the detector stages read, once per function.
#pragma once

#include "detectors/data_walk.hpp"
#include "detectors/detector.hpp"

#include <string>
#include <vector>

namespace vyr::detect {

// Owns what a FunctionView points to.
class FunctionFacts {
public:
    FunctionFacts(PyObject* node, std::string_view name, bool is_async);
    FunctionView view() const noexcept;

private:
    PyObject* node_;
    std::string name_;
    bool is_async_;
    Ref decorator_list_;  // keeps the decorator expressions alive
    std::vector<DecoratorView> decorators_;
    Ref body_;
    std::vector<std::string> calls_;
    mutable data::SharedWalk body_walk_;
};

}  // namespace vyr::detect
