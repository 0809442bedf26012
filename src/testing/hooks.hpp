// Test hooks: functions of the private _vyr_testing module, through which the test suite
// reaches building blocks that the public module does not expose. Each area keeps its hooks
// in its own file under src/testing/ and registers them with VYR_TEST_HOOK.
#pragma once

#include "module/boundary.hpp"

namespace vyr::testing {

bool add_hook(const char* name, PyCFunction function) noexcept;

}  // namespace vyr::testing

// Registers `fn` (a fast-call-with-keywords function) as _vyr_testing.<name>.
#define VYR_TEST_HOOK(name, fn) \
    [[maybe_unused]] static const bool fn##_hook_registered = ::vyr::testing::add_hook(name, ::vyr::fast_call<&fn>());
