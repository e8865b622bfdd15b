// Routes whose operations are not built yet answer 501, so that the route table, the token
// check and the cross-origin headers already hold for every path.
#include "setup/json_answer.hpp"
#include "setup/server.hpp"

namespace quelvar {
namespace {
void notBuilt(http::ResponseWriter& w) {
    writeJson(w, json::Object().add("error", "ainda nao disponivel"), 501);
}
}  // namespace

void Server::handleInstall(http::Request&, http::ResponseWriter& w) { notBuilt(w); }
void Server::handleRetryStart(http::Request&, http::ResponseWriter& w) { notBuilt(w); }
void Server::handleUpdate(http::Request&, http::ResponseWriter& w) { notBuilt(w); }
void Server::handleUninstall(http::Request&, http::ResponseWriter& w) { notBuilt(w); }

}  // namespace quelvar
