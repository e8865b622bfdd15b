// A fuzz target is one function over bytes that checks what must hold for any input and aborts
// when it does not. The driver runs it on files (a corpus), libFuzzer on the inputs it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quelvar::fuzz {

// Aborts with the broken property, so that the fuzzer records the input as a crash.
[[noreturn]] inline void broken(const char* property) {
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}

inline void require(bool holds, const char* property) {
    if (!holds)
        broken(property);
}

}  // namespace quelvar::fuzz
