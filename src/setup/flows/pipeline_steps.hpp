// Steps that more than one long operation takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "setup/flows/operation_gate.hpp"
#include "setup/flows/operation_progress.hpp"
#include "setup/service/connection.hpp"
#include "setup/service/downloads.hpp"

namespace quelvar {

// Reads the service's view of the host right before the start, so that the confirmation can
// tell a heartbeat of the new agent from an older one. Absent (and logged) when unavailable.
std::optional<hostSnapshot> readBaseline(const std::string& hostID, const std::string& hostToken);

// "Iniciando agente...", the start with its verification, and its DONE line. False when the
// start failed: its failure report is sent then, and the operation ends.
bool streamAgentStart(OperationProgress& progress);

// "Confirmando conexao com a rede Quelvar...", the wait until the service sees the new agent,
// and its DONE line. False when it was not seen: the failure report is sent then.
bool streamConnectionConfirmed(OperationProgress& progress, const std::string& hostID,
                               const std::string& hostToken,
                               const std::optional<hostSnapshot>& baseline);

// The failure report of the install's download of the three programs.
void reportDownloadFailure(OperationProgress& progress, const DownloadOutcome& downloaded);

// The install's last piece, once its agent has been started and verified: the setup copy and
// the Add/Remove Programs entry (a failure is a warning line), and then the end of the install's
// record, from which on the machine looks installed.
void concluiInstalacaoNoDisco(OperationProgress& progress);

// Starts the watchdog, the agent and the tray from their places, in that order, each checked
// before it runs, as the update's restart does, after ending what still runs from them (never
// two agents). Outcomes are logged, not consulted.
void reiniciaProgramas();

// The failure report of a long operation that got no turn (another one runs, or the lock
// between processes cannot be had at all); nothing is changed.
struct ConcurrentOperationReport {
    std::string reason;
    std::string detail;
};
ConcurrentOperationReport concurrentOperationReport(const SemTurno& why);
void refuseConcurrentOperation(OperationProgress& progress, const SemTurno& why);

}  // namespace quelvar
