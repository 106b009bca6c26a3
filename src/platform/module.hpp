#pragma once
// Shared modules loaded at run time (a shared object here, a DLL on Windows).

#include <string_view>
#include <utility>

#include "platform/fs.hpp"
#include "platform/result.hpp"

namespace lumacrest::platform {

// An open module; closed when destroyed, so keep it alive while any symbol from it is used.
class Module {
public:
    Module() = default;
    explicit Module(void* handle) : handle_(handle) {}
    Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    bool is_open() const { return handle_ != nullptr; }
    void* native() const { return handle_; }

private:
    void* handle_ = nullptr;
};

// Loads the module file at `path` with all its symbols resolved now. Failures carry the
// loader's text; where the loader gives no error number (POSIX) the code is 0.
Result<Module> open_module(const Path& path);
// The address of the exported symbol `name`; an error when the module does not export it.
Result<void*> find_symbol(const Module& module, std::string_view name);

}  // namespace lumacrest::platform
