// Steps that more than one long operation takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/exchange.hpp"
#include "setup/service/connection.hpp"
#include "setup/wizard/state.hpp"

namespace quelvar {

// Reads the service's view of the host right before the start, so that the confirmation can
// tell a heartbeat of the new agent from an older one. Absent (and logged) when unavailable.
std::optional<hostSnapshot> readBaseline(const std::string& hostID, const std::string& hostToken);

// "Iniciando agente...", the start with its verification, and its DONE line. False when the
// start failed: its failure report is sent then, and the operation ends.
bool streamAgentStart(http::ResponseWriter& w);

// "Confirmando conexao com a rede Quelvar...", the wait until the service sees the new agent,
// and its DONE line. False when it was not seen: the failure report is sent then.
bool streamConnectionConfirmed(http::ResponseWriter& w, const std::string& hostID,
                               const std::string& hostToken,
                               const std::optional<hostSnapshot>& baseline);

// The install's last piece, once its agent has been started and verified: the setup copy and
// the Add/Remove Programs entry (a failure is a warning line), and then the end of the install's
// record, from which on the machine looks installed.
void concluiInstalacaoNoDisco(http::ResponseWriter& w);

// The failure report of a long operation asked for while another one runs; nothing is changed.
struct ConcurrentOperationReport {
    std::string reason;
    std::string detail;
};
ConcurrentOperationReport concurrentOperationReport();
void refuseConcurrentOperation(http::ResponseWriter& w);

// The terminal marker, a pause so the page can read it, then the end of the wizard.
void finishWizard(http::ResponseWriter& w, State& state, std::string_view marker);

}  // namespace quelvar
