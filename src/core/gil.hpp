// Letting other Python threads run while native code waits on something outside the
// interpreter (the network). While a ReleaseGil lives, the code in its scope must not touch any
// Python object or call into the C API. The other threads run with the cyclic collector as the
// caller had it, not paused by this call (see CallScope).
#pragma once

#include "core/access.hpp"
#include "core/ref.hpp"

namespace vyr {

class ReleaseGil {
public:
    ReleaseGil() noexcept : resumed_(resume_collector_for_other_threads()), state_(PyEval_SaveThread()) {}
    ~ReleaseGil() {
        PyEval_RestoreThread(state_);
        pause_collector_again(resumed_);
    }
    ReleaseGil(const ReleaseGil&) = delete;
    ReleaseGil& operator=(const ReleaseGil&) = delete;

private:
    bool resumed_;
    PyThreadState* state_;
};

}  // namespace vyr
