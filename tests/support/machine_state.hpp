// The records an operation leaves for the next run, and the machine-wide lock, kept apart for
// one test: in a folder of the test's own on the native build, under a key of the test's own on
// Windows (whose lock is the machine's: the Windows unit tests run one at a time).
#pragma once

#include <optional>
#include <string>

#include "platform/account.hpp"
#include "platform/machine_state.hpp"
#include "platform/system.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/layout/layout.hpp"

#ifdef _WIN32
#include <windows.h>
#else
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
        // Never the machine's own options for the agent programs' names.
        layout().imageOptionsKey = "SOFTWARE\\QuelvarTest\\Opcoes" + suffix;
#endif
        key_ = layout().machineStateKey;
        // The folders get the lists of one account, as after an install by the desktop user
        // (this test's own account), noted as that install notes it; a flow under test chooses
        // its own.
        if (const auto user = platform::processUserSid()) {
            if (auto account = access::AgentAccount::from(*user)) {
                (void)anotaContaDosAgentes(*account);
                usaContaNestaExecucao(std::move(*account));
            }
        }
    }
    ~ScopedMachineState() {
        for (const char* name :
             {"Operacao", "Colocacao", "ConfiguracaoAnterior", "PastasDeLado", "Preparos",
              "UsuarioDoAutostart", "InicioDosAgentes", "ContaDosAgentes", "EntregasPendentes"})
            (void)platform::deleteMachineValue(key_, name);
        (void)platform::deleteMachineValue(kInterruptionKey, "Interromper");
        usaContaNestaExecucao(std::nullopt);
        for (const AgentProgram& program : layout().agentPrograms)
            (void)platform::deleteMachineValue(imageKey(program), "MitigationOptions");
#ifdef _WIN32
        // The test's own key above them, once emptied (it holds no value of its own).
        (void)platform::deleteMachineValue(layout().imageOptionsKey, "");
#endif
    }
    ScopedMachineState(const ScopedMachineState&) = delete;
    ScopedMachineState& operator=(const ScopedMachineState&) = delete;

    // Where a test build looks for the point to cut the program off at.
    static constexpr const char* kInterruptionKey = R"(SOFTWARE\Quelvar\Teste)";

    // The key of `program`'s image name under the start options.
    static std::string imageKey(const AgentProgram& program) {
        return layout().imageOptionsKey + "\\" + program.image();
    }
    // The MitigationOptions value written for `program`'s image name, its bytes as stored;
    // absent when there is none.
    static std::optional<std::string> imageMitigations(const AgentProgram& program) {
#ifdef _WIN32
        const std::string key = imageKey(program);
        const std::wstring wide(key.begin(), key.end());
        std::string bytes(64, '\0');
        DWORD size = static_cast<DWORD>(bytes.size());
        if (RegGetValueW(HKEY_LOCAL_MACHINE, wide.c_str(), L"MitigationOptions",
                         RRF_RT_REG_BINARY | RRF_SUBKEY_WOW6464KEY, nullptr, bytes.data(),
                         &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        bytes.resize(size);
        return bytes;
#else
        auto value = platform::readMachineValue(imageKey(program), "MitigationOptions");
        return value ? *value : std::optional<std::string>("unreadable");
#endif
    }

  private:
#ifndef _WIN32
    platform::native::ScopedMachineStore store_;
#endif
    std::string key_;
};

}  // namespace quelvar::test
