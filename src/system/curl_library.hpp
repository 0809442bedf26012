// The HTTP client library, loaded on first use. Loading it (with its own dependencies) costs
// several milliseconds, which every `import vyr_utils` would pay if the module linked it;
// only the code paths that really talk to the network load it.
#pragma once

#include <curl/curl.h>

namespace vyr::http {

struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeout_ms, int* ready);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
    CURLMcode (*multi_cleanup)(CURLM* multi);
    const char* (*multi_strerror)(CURLMcode code);
};

// The loaded library's entry points, or nullptr when it cannot be loaded (then
// `curl_load_error()` says why). Loads once per process; the library stays loaded.
const CurlApi* curl_api() noexcept;
const char* curl_load_error() noexcept;

}  // namespace vyr::http
