// The start attempts of the three programs and the probe of the agent's answer.
#include "setup/agent/start.hpp"

#include <chrono>
#include <thread>

#include "setup/agent/status.hpp"
#include "setup/agent/verified_start.hpp"
#include "setup/children/processes.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"

namespace quelvar {

// Runs up to startAttempts rounds, each one clearing leftovers, starting the agent, watchdog and
// tray, and then polling the agent until it answers, exits or runs out of time. Only the agent
// decides the outcome: a watchdog or tray that fails to start is logged and the round goes on. A
// failed round overwrites reason and detail, so the caller gets those of the last one, while the
// setup log receives the detail of every round.
Verification startAndVerify(const std::function<void(std::string_view)>& step) {
    const Layout& settings = layout();
    std::string reason;
    std::string detail;
    for (int attempt = 1; attempt <= settings.startAttempts; ++attempt) {
        setupLogf("[start] tentativa %d/%d", attempt, settings.startAttempts);
        killResiduals();

        auto agent = iniciaConferido(settings.agent().name, settings.agent().path);
        if (!agent) {
            detail = sprintf("tentativa %d: erro ao iniciar %s: %v", attempt, settings.agent().path,
                             agent.error());
            reason = "O agente nao pode ser iniciado";
            setupLogf("[start] FALHOU: %s", detail);
            // Goes straight to the next attempt, without the settle delay; watchdog and tray are
            // not started when the agent could not be.
            continue;
        }
        setupLogf("[start] %s iniciado (pid %d)", settings.agent().name, (*agent)->pid);

        const AgentProgram& watchdogProgram = settings.watchdog();
        // The startedProc is dropped at the end of this if, yet the program runs on: the waiter
        // task holds the process handle and shares the exit slot.
        if (auto watchdog = iniciaConferido(watchdogProgram.name, watchdogProgram.path);
            !watchdog) {
            setupLogf("[start] AVISO: watchdog nao iniciou: %v", watchdog.error());
            step("DONE: Aviso: watchdog nao iniciou (o agente segue rodando)");
        } else {
            setupLogf("[start] %s iniciado (pid %d)", watchdogProgram.name, (*watchdog)->pid);
        }
        const AgentProgram& trayProgram = settings.tray();
        if (auto tray = iniciaConferido(trayProgram.name, trayProgram.path); !tray) {
            setupLogf("[start] AVISO: tray nao iniciou: %v", tray.error());
        } else {
            setupLogf("[start] %s iniciado (pid %d)", trayProgram.name, (*tray)->pid);
        }

        std::this_thread::sleep_for(settings.startSettleDelay);
        // The window opens only after the settle delay: with a delay of 3 s and a window of 10 s,
        // the deadline falls 13 s after the starts, the sum that the failure detail reports.
        const auto deadline = std::chrono::steady_clock::now() + settings.startVerifyWindow;
        for (;;) {
            // Asked before each probe, so an agent that has exited ends the attempt at once, with
            // its exit result, instead of using up the window.
            if (const auto [running, exitResult] = (*agent)->alive(); !running) {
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
                // Leaves only the probe loop; the next attempt, if one is left, begins by stopping
                // the agent still running here.
                break;
            }
            std::this_thread::sleep_for(settings.startProbePause);
        }
        setupLogf("[start] FALHOU: %s", detail);
    }
    return {.ok = false, .reason = reason, .detail = detail};
}

}  // namespace quelvar
