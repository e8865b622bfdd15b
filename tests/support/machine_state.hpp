// The records an operation leaves for the next run, and the machine-wide lock, kept apart for
// one test: in a folder of the test's own on the native build, under a key of the test's own on
// Windows (whose lock is the machine's: the Windows unit tests run one at a time).
#pragma once

#include <string>

#include "platform/machine_state.hpp"
#include "platform/system.hpp"
#include "setup/layout/layout.hpp"

#ifndef _WIN32
#include "platform/linux/machine_store.hpp"
#endif

namespace quelvar::test {

class ScopedMachineState {
  public:
    // `folder`: where the native build keeps them. Construct after the layout's guard.
    explicit ScopedMachineState(const std::string& folder)
#ifndef _WIN32
        : store_(folder)
#endif
    {
#ifdef _WIN32
        (void)folder;
        unsigned char bytes[6] = {};
        (void)platform::fillRandom(bytes);
        std::string suffix;
        for (const unsigned char b : bytes)
            suffix += std::to_string(b % 10);
        layout().machineStateKey = "SOFTWARE\\QuelvarTest\\Registro" + suffix;
#endif
        key_ = layout().machineStateKey;
    }
    ~ScopedMachineState() {
        for (const char* name : {"Operacao", "Colocacao", "ConfiguracaoAnterior", "PastasDeLado",
                                 "Preparos", "UsuarioDoAutostart"})
            (void)platform::deleteMachineValue(key_, name);
        (void)platform::deleteMachineValue(kInterruptionKey, "Interromper");
    }
    ScopedMachineState(const ScopedMachineState&) = delete;
    ScopedMachineState& operator=(const ScopedMachineState&) = delete;

    // Where a test build looks for the point to cut the program off at.
    static constexpr const char* kInterruptionKey = R"(SOFTWARE\Quelvar\Teste)";

  private:
#ifndef _WIN32
    platform::native::ScopedMachineStore store_;
#endif
    std::string key_;
};

}  // namespace quelvar::test
