/*
 * Wraps LoadLibraryExW, FreeLibrary and GetProcAddress behind the platform Module type.
 * open_module returns a Module that owns the loaded HMODULE, find_symbol looks names up in it, and
 * the move assignment and the destructor free it. Failures carry the thread's last Windows error.
 */
#include "platform/module.hpp"

#include <windows.h>

#include <string>

namespace lumacrest::platform {

// Frees the library this Module held, then leaves the source null so that its destructor frees
// nothing.
Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Module::~Module() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

Result<Module> open_module(const Path& path) {
    // The module's own folder, not the current one, is searched for the DLLs it needs.
    HMODULE handle = LoadLibraryExW(path.c_str(), nullptr,
                                    path.is_absolute() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (!handle) return std::unexpected(last_error());
    return Module(handle);
}

Result<void*> find_symbol(const Module& module, std::string_view name) {
    if (!module.is_open()) return std::unexpected(error_from_code(ERROR_INVALID_HANDLE));
    // GetProcAddress needs a NUL-terminated name, which a string_view does not promise.
    std::string symbol(name);
    FARPROC address = GetProcAddress(static_cast<HMODULE>(module.native()), symbol.c_str());
    if (!address) return std::unexpected(last_error());
    return reinterpret_cast<void*>(address);
}

}  // namespace lumacrest::platform
