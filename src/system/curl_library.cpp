#include "system/curl_library.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace vyr::http {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// What a user reads when submissions cannot work on this machine: the analysis never needs the
// library, so only the submission names it and says where it comes from.
constexpr const char* kHowToGet =
    "submitting jobs needs libcurl 7.66 or newer from the system's packages "
    "(Debian, Ubuntu: apt-get install libcurl4; Fedora, RHEL: dnf install libcurl)";

CurlApi g_api{};
bool g_loaded = false;
std::string g_error = "the HTTP library was not loaded";

// The file name to load. Builds with the private test module take another one from
// VYR_TEST_HTTP_LIBRARY, so the tests can see a machine without the library; a user's build
// has no such override.
const char* library_name() noexcept {
#ifdef VYR_HTTP_LIBRARY_OVERRIDE
    if (const char* name = std::getenv("VYR_TEST_HTTP_LIBRARY"); name != nullptr && *name != '\0') return name;
#endif
    return kLibrary;
}

template <class Fn>
bool resolve(void* library, const char* symbol, Fn& target, const char*& missing) {
    target = reinterpret_cast<Fn>(::dlsym(library, symbol));
    if (target == nullptr) missing = symbol;
    return target != nullptr;
}

void load() noexcept {
    try {
        const std::string name = library_name();
        void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = ::dlerror();
            g_error = "the HTTP library " + name + " could not be loaded (" +
                      (reason != nullptr ? reason : "no reason given") + "); " + kHowToGet;
            return;
        }
        const char* missing = nullptr;
        const bool complete = resolve(library, "curl_global_init", g_api.global_init, missing) &&
                              resolve(library, "curl_easy_init", g_api.easy_init, missing) &&
                              resolve(library, "curl_easy_setopt", g_api.easy_setopt, missing) &&
                              resolve(library, "curl_easy_perform", g_api.easy_perform, missing) &&
                              resolve(library, "curl_easy_getinfo", g_api.easy_getinfo, missing) &&
                              resolve(library, "curl_easy_cleanup", g_api.easy_cleanup, missing) &&
                              resolve(library, "curl_easy_strerror", g_api.easy_strerror, missing) &&
                              resolve(library, "curl_slist_append", g_api.slist_append, missing) &&
                              resolve(library, "curl_slist_free_all", g_api.slist_free_all, missing) &&
                              resolve(library, "curl_multi_init", g_api.multi_init, missing) &&
                              resolve(library, "curl_multi_add_handle", g_api.multi_add_handle, missing) &&
                              resolve(library, "curl_multi_remove_handle", g_api.multi_remove_handle, missing) &&
                              resolve(library, "curl_multi_perform", g_api.multi_perform, missing) &&
                              resolve(library, "curl_multi_poll", g_api.multi_poll, missing) &&  // 7.66 or later
                              resolve(library, "curl_multi_info_read", g_api.multi_info_read, missing) &&
                              resolve(library, "curl_multi_cleanup", g_api.multi_cleanup, missing) &&
                              resolve(library, "curl_multi_strerror", g_api.multi_strerror, missing);
        if (!complete) {
            g_error = "the HTTP library " + name + " lacks " + missing + "; " + kHowToGet;
            return;
        }
        if (const CURLcode code = g_api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            g_error = "the HTTP library " + name + " failed to initialise (curl_global_init returned " +
                      std::to_string(static_cast<int>(code)) + ")";
            return;
        }
        g_loaded = true;
    } catch (...) {  // only an allocation of the message can throw; the error keeps its default
    }
}

}  // namespace

const CurlApi* curl_api() noexcept {
    static std::once_flag once;
    std::call_once(once, load);
    return g_loaded ? &g_api : nullptr;
}

const char* curl_load_error() noexcept { return g_loaded ? "" : g_error.c_str(); }

}  // namespace vyr::http
