/*
 * Loads system DLLs on demand and looks up functions in them. One process-wide list, guarded by
 * its mutex, remembers each loaded module, so a later request for the same name skips the loader.
 */
#include "platform/windows/system_library.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {

namespace {

struct LoadedLibraries {
    std::mutex mutex;
    // A handful of DLLs at most: a list beats a map.
    std::vector<std::pair<std::wstring, HMODULE>> modules;
};

LoadedLibraries& loadedLibraries() {
    static LoadedLibraries libraries;
    return libraries;
}

}  // namespace

Result<HMODULE> systemLibrary(const wchar_t* library) {
    LoadedLibraries& libraries = loadedLibraries();
    // Held across the load as well as the search, so two threads asking for the same new DLL
    // cannot both add it.
    const std::lock_guard lock(libraries.mutex);
    for (const auto& [name, module] : libraries.modules) {
        // Case is ignored: "BCRYPT.dll" finds the entry made for "bcrypt.dll".
        if (CompareStringOrdinal(name.c_str(), -1, library, -1, TRUE) == CSTR_EQUAL)
            return module;
    }
    // Never freed: function addresses handed out stay valid for the life of the process.
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A failure is not remembered, so the next call tries the load again.
    if (module == nullptr)
        return fail(lastError("load " + toUtf8(library)));
    libraries.modules.emplace_back(library, module);
    return module;
}

Result<FARPROC> systemProcedure(const wchar_t* library, const char* procedure) {
    const Result<HMODULE> module = systemLibrary(library);
    if (!module)
        return fail(module.error());
    // Runs outside the lock, which is fine because a module in the list is never unloaded.
    const FARPROC address = GetProcAddress(*module, procedure);
    if (address == nullptr) {
        return fail(lastError("find " + std::string(procedure) + " in " + toUtf8(library)));
    }
    return address;
}

}  // namespace quelvar::platform::windows
