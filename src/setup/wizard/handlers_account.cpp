// The wizard's login and sign-up, relayed to the service. The program learns the credentials the
// service has just accepted and keeps them for the install; the service's answer goes back to
// the page unchanged.
#include "base/json_reader.hpp"
#include "setup/client/call.hpp"
#include "setup/layout/layout.hpp"
#include "setup/wizard/json_answer.hpp"
#include "setup/wizard/server.hpp"

namespace quelvar {
namespace {

struct Credentials {
    std::string Email;
    std::string Password;
};

void relay(State& state, http::Request& r, http::ResponseWriter& w, const std::string& path,
           std::initializer_list<int> accepted) {
    const std::string body = r.readBody().value_or(std::string());
    Credentials credentials;
    const json::Field fields[] = {{"email", json::into(credentials.Email)},
                                  {"password", json::into(credentials.Password)}};
    (void)json::decodeFirstValue(body, fields);

    bool answered = false;
    const auto sent = sharedServiceClient().send(
        {.method = "POST",
         .url = layout().apiBase + path,
         .headers = {{"Content-Type", "application/json"}},
         .body = body},
        {.onStatus =
             [&](int status) {
                 answered = true;
                 for (const int ok : accepted) {
                     if (status == ok)
                         state.setCredentials(credentials.Email, credentials.Password);
                 }
                 w.header().set("Content-Type", "application/json");
                 w.writeHeader(status);
                 return true;
             },
         .onBody =
             [&](std::string_view piece) {
                 w.write(piece);  // a page that has gone away changes nothing
                 return true;
             }});
    if (!sent && !answered) {
        // No answer (or none in time): the page may try again.
        writeJson(w, json::Object().add("error", "Erro ao conectar com servidor"), 502);
    }
}

}  // namespace

void Server::handleLogin(http::Request& r, http::ResponseWriter& w) {
    relay(state, r, w, "/auth/login", {200});
}

void Server::handleRegister(http::Request& r, http::ResponseWriter& w) {
    relay(state, r, w, "/auth/register", {200, 201});
}

}  // namespace quelvar
