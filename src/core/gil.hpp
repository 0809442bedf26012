// Letting other Python threads run while native code waits on something outside the
// interpreter (the network). While a ReleaseGil lives, the code in its scope must not touch any
// Python object or call into the C API. The other threads run with the cyclic collector as the
// caller had it, not paused by this call (see CallScope).
//
// A thread whose wait ends while the interpreter shuts down (a daemon thread, at exit) never
// takes the lock back: the interpreter would end it there with pthread_exit, in the middle of
// native frames that cannot unwind without the lock. It sleeps until the process is gone.
//
// A long wait stays interruptible: the code in the scope calls `signal_handler_raised()` now and
// then, which on the thread that runs signal handlers takes the lock back for a moment at most
// every `kSignalLookInterval`, runs the handlers of pending signals and lets the lock go again.
// When a handler raises (Ctrl-C's KeyboardInterrupt), the code abandons its work and, once the
// scope has ended, raises the pending exception with `throw_pending()`.
#pragma once

#include "core/access.hpp"
#include "core/ref.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace vyr {

// How long a released stretch goes at most without a look at pending signals.
inline constexpr std::chrono::milliseconds kSignalLookInterval{50};

class ReleaseGil {
public:
    ReleaseGil() noexcept
        : handles_signals_(this_thread_handles_signals()),
          resumed_(resume_collector_for_other_threads()),
          state_(PyEval_SaveThread()),
          last_look_(Clock::now()) {}
    ~ReleaseGil() {
        if (interpreter_is_finalizing()) sleep_until_exit();
        PyEval_RestoreThread(state_);
        pause_collector_again(resumed_);
    }
    ReleaseGil(const ReleaseGil&) = delete;
    ReleaseGil& operator=(const ReleaseGil&) = delete;

    // Whether signal handlers can run from this stretch at all.
    bool handles_signals() const noexcept { return handles_signals_; }

    // True once a signal handler has raised: its exception is pending (raised when the lock is
    // back) and the work in the scope is to be abandoned. Between looks, and on a thread that
    // does not run signal handlers, it only reads the clock; the lock is taken only for a look.
    // A look runs what PyErr_CheckSignals runs, as code between two bytecodes would (the handlers
    // and, from 3.12, a collection other threads have made due), with the collector as the
    // caller had it.
    bool signal_handler_raised() noexcept {
        if (!handles_signals_ || raised_) return raised_;
        const Clock::time_point now = Clock::now();
        if (now - last_look_ < kSignalLookInterval) return false;
        PyEval_RestoreThread(state_);
        raised_ = PyErr_CheckSignals() < 0;
        state_ = PyEval_SaveThread();
        last_look_ = Clock::now();
        return raised_;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Safe without the lock: the runtime's flag is read atomically.
    static bool interpreter_is_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
        return Py_IsFinalizing();
#else
        return _Py_IsFinalizing();
#endif
    }

    [[noreturn]] static void sleep_until_exit() noexcept {
        for (;;) ::pause();
    }

    // The interpreter runs signal handlers on its main thread, of the main interpreter only. The
    // main thread is the one the process started with (its thread id is the process id), as
    // for every program that starts the interpreter on its first thread; in a program that
    // starts it on another thread, no submission there is interruptible, and the look on the
    // first thread finds nothing to run.
    static bool this_thread_handles_signals() noexcept {
        return PyInterpreterState_Get() == PyInterpreterState_Main() && ::syscall(SYS_gettid) == ::getpid();
    }

    bool handles_signals_;
    bool resumed_;
    PyThreadState* state_;
    Clock::time_point last_look_;
    bool raised_ = false;
};

}  // namespace vyr
