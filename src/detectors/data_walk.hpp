// The body walk shared by the database, job and email detectors.
//
// The walk visits the statements of a function body: the value of an Expr or Assign is
// examined, and If, For, While and Try statements have their body and then their orelse
// walked (each only when it is a list). Other statements, and the handlers and finally
// blocks of a Try, are not entered. Attribute reads other than node kinds are tolerant.
#pragma once

#include "core/ref.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vyr::detect::data {

// One thing the walk met, in walk order.
struct BodyStep {
    enum class Type : unsigned char {
        Call,          // an examined value that is a Call; `name` is the dotted name of its func
        TryHandlers,   // a Try statement with a non-empty handlers list (met before its body)
    };
    Type type;
    bool in_try_orelse;  // reached through the orelse of some enclosing Try
    std::string name;
};

struct BodyWalk {
    std::vector<BodyStep> steps;
    bool hit = false;  // some examined value passed the name test
};

using NameTest = bool (*)(std::string_view);

// Walks `body` (skip policy when it is not a list). While `test` is given and nothing has hit
// yet, each examined Call is tested by the dotted name of its func and each examined
// Attribute by its own dotted name.
BodyWalk walk_body(PyObject* body, NameTest test);

}  // namespace vyr::detect::data
