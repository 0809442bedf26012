// Letting other Python threads run while native code waits on something outside the
// interpreter (the network). While a ReleaseGil lives, the code in its scope must not touch any
// Python object or call into the C API.
#pragma once

#include "core/ref.hpp"

namespace vyr {

class ReleaseGil {
public:
    ReleaseGil() noexcept : state_(PyEval_SaveThread()) {}
    ~ReleaseGil() { PyEval_RestoreThread(state_); }
    ReleaseGil(const ReleaseGil&) = delete;
    ReleaseGil& operator=(const ReleaseGil&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace vyr
