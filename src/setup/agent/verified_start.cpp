// Holding, checking and starting an agent program in one go.
#include "setup/agent/verified_start.hpp"

#include "base/text_format.hpp"
#include "platform/boot_task.hpp"
#include "platform/placement.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

SignerOfFn signerOf = [](const platform::HeldFile& file) { return file.verifiedSigner(); };

Status verificaAssinatura(const platform::HeldFile& file) {
    const auto signer = signerOf(file);
    if (!signer)
        return fail(signer.error());
    if (*signer != layout().agentPublisher) {
        return fail(sprintf("%s foi assinado por %q, nao por %q", file.path(), *signer,
                            layout().agentPublisher));
    }
    return {};
}

namespace {

// The program's file, held so that nobody can write, replace or rename it, and checked.
Result<platform::HeldFile> confere(const std::string& path) {
    auto held = platform::HeldFile::open(path);
    if (!held)
        return held;
    if (auto signedBy = verificaAssinatura(*held); !signedBy)
        return fail(signedBy.error());
    return held;
}

}  // namespace

Result<std::unique_ptr<startedProc>> iniciaConferido(const std::string& label,
                                                     const std::string& path) {
    const auto held = confere(path);
    if (!held)
        return fail(held.error());
    return startTracked(label, path);
}

Status startHiddenConferido(const std::string& path) {
    const auto held = confere(path);
    if (!held)
        return fail(held.error());
    return startHidden(path);
}

Status iniciaPelaTarefa(const AgentProgram& program) {
    const auto held = confere(program.path);
    if (!held)
        return fail(held.error());
    const auto ran = platform::runBootTask(program.name);
    if (!ran)
        return fail(ran.error());
    if (*ran == platform::BootTaskRun::kEngineCannotRun) {
        setupLogf(
            "[start] o motor de tarefas nao inicia a tarefa %s (E_NOTIMPL): %s iniciado "
            "diretamente",
            program.name, program.path);
        return startHidden(program.path);
    }
    return {};
}

}  // namespace quelvar
