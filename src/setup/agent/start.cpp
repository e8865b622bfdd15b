// The start attempts of the three programs and the probe of the agent's answer.
#include "setup/agent/start.hpp"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "platform/processes.hpp"
#include "setup/agent/status.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/children/processes.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

namespace {

// Whether the agent still runs: (true, absent), or (false, why not).
using Vivo = std::function<std::pair<bool, MaybeError>()>;

// Started as `partida` says; the tray is the caller's.
Result<Vivo> iniciaAgente(Partida partida) {
    const AgentProgram& agent = layout().agent();
    if (partida == Partida::kPelaTarefa) {
        if (auto started = iniciaPelaTarefa(agent); !started)
            return fail(started.error());
        setupLogf("[start] %s iniciado pela tarefa de inicializacao", agent.name);
        // The task engine's process is not ours to watch: the agent is found by its image.
        return Vivo([path = agent.path]() -> std::pair<bool, MaybeError> {
            if (!platform::processesRunningFrom({path}).empty())
                return {true, std::nullopt};
            return {false, Error("nenhum processo de " + path)};
        });
    }
    auto started = iniciaConferido(agent.name, agent.path);
    if (!started)
        return fail(started.error());
    setupLogf("[start] %s iniciado (pid %d)", agent.name, (*started)->pid);
    return Vivo(
        [proc = std::shared_ptr<startedProc>(std::move(*started))] { return proc->alive(); });
}

}  // namespace

Verification startAndVerify(const std::function<void(std::string_view)>& step, Partida partida) {
    const Layout& settings = layout();
    std::string reason;
    std::string detail;
    for (int attempt = 1; attempt <= settings.startAttempts; ++attempt) {
        setupLogf("[start] tentativa %d/%d", attempt, settings.startAttempts);
        killResiduals();

        auto agent = iniciaAgente(partida);
        if (!agent) {
            detail = sprintf("tentativa %d: erro ao iniciar %s: %v", attempt, settings.agent().path,
                             agent.error());
            reason = "O agente nao pode ser iniciado";
            setupLogf("[start] FALHOU: %s", detail);
            continue;
        }

        const AgentProgram& watchdogProgram = settings.watchdog();
        if (partida == Partida::kPelaTarefa) {
            if (auto watchdog = iniciaPelaTarefa(watchdogProgram); !watchdog) {
                setupLogf("[start] AVISO: watchdog nao iniciou: %v", watchdog.error());
                step("DONE: Aviso: watchdog nao iniciou (o agente segue rodando)");
            } else {
                setupLogf("[start] %s iniciado pela tarefa de inicializacao", watchdogProgram.name);
            }
        } else if (auto watchdog = iniciaConferido(watchdogProgram.name, watchdogProgram.path);
                   !watchdog) {
            setupLogf("[start] AVISO: watchdog nao iniciou: %v", watchdog.error());
            step("DONE: Aviso: watchdog nao iniciou (o agente segue rodando)");
        } else {
            setupLogf("[start] %s iniciado (pid %d)", watchdogProgram.name, (*watchdog)->pid);
        }
        // The tray lives in a user's session: with nobody logged on, the next logon starts it.
        const AgentProgram& trayProgram = settings.tray();
        if (partida == Partida::kPelaTarefa && !platform::desktopUserPresent()) {
            setupLog("[start] nenhum usuario conectado: a bandeja inicia no proximo logon");
        } else if (auto tray = iniciaConferido(trayProgram.name, trayProgram.path); !tray) {
            setupLogf("[start] AVISO: tray nao iniciou: %v", tray.error());
        } else {
            setupLogf("[start] %s iniciado (pid %d)", trayProgram.name, (*tray)->pid);
        }

        std::this_thread::sleep_for(settings.startSettleDelay);
        const auto deadline = std::chrono::steady_clock::now() + settings.startVerifyWindow;
        for (;;) {
            if (const auto [running, exitResult] = (*agent)(); !running) {
                detail = sprintf("tentativa %d: processo morreu antes da verificacao (%v)", attempt,
                                 exitResult);
                reason = "O agente foi iniciado mas fechou sozinho";
                break;
            }
            const auto probe = localDashboard();
            if (probe) {
                setupLogf(
                    "[start] OK tentativa %d: processo vivo + dashboard 7420 respondendo (agente "
                    "v%s, ws_connected=%v)",
                    attempt, probe->Version, probe->WSConnected);
                return {.ok = true};
            }
            // A probe that succeeds after the deadline still counts; one more pass when a failed
            // probe ends exactly at the deadline.
            if (std::chrono::steady_clock::now() > deadline) {
                detail = sprintf(
                    "tentativa %d: processo vivo, mas o painel local 127.0.0.1:7420 nao respondeu "
                    "em %s (%v)",
                    attempt, settings.startSettleDelay + settings.startVerifyWindow, probe.error());
                reason = "O agente iniciou mas nao respondeu";
                break;
            }
            std::this_thread::sleep_for(settings.startProbePause);
        }
        setupLogf("[start] FALHOU: %s", detail);
    }
    return {.ok = false, .reason = reason, .detail = detail};
}

}  // namespace quelvar
