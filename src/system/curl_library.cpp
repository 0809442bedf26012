#include "system/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace vyr::http {
namespace {

CurlApi g_api{};
bool g_loaded = false;
const char* g_error = "the HTTP client library was not loaded";

template <class Fn>
bool resolve(void* library, const char* symbol, Fn& target) {
    target = reinterpret_cast<Fn>(::dlsym(library, symbol));
    return target != nullptr;
}

void load() noexcept {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        g_error = "libcurl.so.4 could not be loaded";
        return;
    }
    const bool complete = resolve(library, "curl_global_init", g_api.global_init) &&
                          resolve(library, "curl_easy_init", g_api.easy_init) &&
                          resolve(library, "curl_easy_setopt", g_api.easy_setopt) &&
                          resolve(library, "curl_easy_perform", g_api.easy_perform) &&
                          resolve(library, "curl_easy_getinfo", g_api.easy_getinfo) &&
                          resolve(library, "curl_easy_cleanup", g_api.easy_cleanup) &&
                          resolve(library, "curl_easy_strerror", g_api.easy_strerror) &&
                          resolve(library, "curl_slist_append", g_api.slist_append) &&
                          resolve(library, "curl_slist_free_all", g_api.slist_free_all) &&
                          resolve(library, "curl_multi_init", g_api.multi_init) &&
                          resolve(library, "curl_multi_add_handle", g_api.multi_add_handle) &&
                          resolve(library, "curl_multi_remove_handle", g_api.multi_remove_handle) &&
                          resolve(library, "curl_multi_perform", g_api.multi_perform) &&
                          resolve(library, "curl_multi_poll", g_api.multi_poll) &&  // 7.66 or later
                          resolve(library, "curl_multi_info_read", g_api.multi_info_read) &&
                          resolve(library, "curl_multi_cleanup", g_api.multi_cleanup) &&
                          resolve(library, "curl_multi_strerror", g_api.multi_strerror);
    if (!complete) {
        g_error = "libcurl.so.4 lacks a required function";
        return;
    }
    if (g_api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        g_error = "libcurl failed to initialise";
        return;
    }
    g_loaded = true;
}

}  // namespace

const CurlApi* curl_api() noexcept {
    static std::once_flag once;
    std::call_once(once, load);
    return g_loaded ? &g_api : nullptr;
}

const char* curl_load_error() noexcept { return g_loaded ? "" : g_error; }

}  // namespace vyr::http
