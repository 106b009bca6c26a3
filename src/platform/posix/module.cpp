/*
 * Opens shared modules with dlopen and looks up their symbols with dlsym; a Module closes its
 * handle with dlclose when destroyed or when another is moved onto it.
 */
#include "platform/module.hpp"

#include <dlfcn.h>

#include <string>

namespace lumacrest::platform {
namespace {

Error loader_error(std::string context) {
    const char* text = dlerror();
    return Error{0, context + ": " + (text != nullptr ? text : "unknown loader error")};
}

}  // namespace

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Module::~Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

Result<Module> open_module(const Path& path) {
    // RTLD_LOCAL keeps the module's symbols out of the global lookup used by modules loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(loader_error("cannot load module '" + path.native() + "'"));
    return Module(handle);
}

Result<void*> find_symbol(const Module& module, std::string_view name) {
    if (!module.is_open()) return std::unexpected(Error{0, "module is not open"});
    const std::string symbol(name);
    // Clears any earlier loader error so that the text read on failure belongs to this lookup.
    dlerror();
    void* address = dlsym(module.native(), symbol.c_str());
    if (address == nullptr) return std::unexpected(loader_error("missing symbol '" + symbol + "'"));
    return address;
}

}  // namespace lumacrest::platform
