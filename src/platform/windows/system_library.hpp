// Access to system DLLs that are not KnownDLLs. Importing such a DLL implicitly would let
// Windows look for it next to the program first - in a Downloads folder, where anyone can
// plant one - so it is loaded at run time from System32 and nowhere else.
#pragma once

#include <windows.h>

#include "base/error.hpp"

namespace quelvar::platform::windows {

// The module of `library` (a bare file name such as L"bcrypt.dll"), loaded from System32 on
// first use and kept for the life of the process. Safe to call from any thread.
Result<HMODULE> systemLibrary(const wchar_t* library);

// The address of `procedure` in `library`.
Result<FARPROC> systemProcedure(const wchar_t* library, const char* procedure);

// systemProcedure with the function's own type, e.g.
//   static const auto genRandom = systemFunction<decltype(::BCryptGenRandom)>(L"bcrypt.dll",
//                                                                           "BCryptGenRandom");
// Keeping the result in a function-local static looks the function up once per process.
template <typename Function>
Result<Function*> systemFunction(const wchar_t* library, const char* procedure) {
    const Result<FARPROC> address = systemProcedure(library, procedure);
    if (!address)
        return fail(address.error());
    // Through void(*)(), the one function-pointer type that converts to any other without a
    // cast-function-type warning.
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(*address));
}

}  // namespace quelvar::platform::windows
