// The argument values of a called decorator, as the framework detectors see them. The
// decorator entries written to a record carry no values; detectors read them from here.
#pragma once

#include "core/ref.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vyr::detect {

struct ArgValue {
    enum class Type {
        Nothing,    // any other expression
        String,     // a str constant: `text`
        Constant,   // another constant (number, bool, None): `constant`
        Reference,  // a Name's id or an Attribute's dotted name: `text`
        List,       // a list or tuple literal: `items`
    };
    Type type = Type::Nothing;
    std::string text;
    Ref constant;
    std::vector<ArgValue> items;
};

struct CallArguments {
    std::vector<ArgValue> args;                              // one per positional argument
    std::vector<std::pair<std::string, ArgValue>> kwargs;    // keyword name -> value; **mapping skipped
};

// The arguments of a decorator expression that is a Call; empty for any other expression.
// Fields that cannot be read, and values of an unexpected type, carry no value.
CallArguments call_arguments(PyObject* decorator_expr);

}  // namespace vyr::detect
