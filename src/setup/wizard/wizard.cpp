// The wizard's run: serve, open the page, wait for the end, stop.
#include "setup/wizard/wizard.hpp"

#include <thread>

#include "platform/console.hpp"
#include "platform/program.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "setup/wizard/browser.hpp"
#include "setup/wizard/server.hpp"
#include "setup/wizard/state.hpp"
#include "setup/wizard/token.hpp"

namespace quelvar {

int runWizard() {
    State state;
    auto token = generateToken();
    if (!token)
        return 1;  // never a token from a weaker source

    // Before the first answer: the page must see the machine as the last run should have left
    // it. When another run holds the lock, what it left is its own, still in use.
    (void)tomaTravaDaMaquina();

    Server server(state, *token);
    std::thread serverTask([&server] { server.Start(); });

    std::this_thread::sleep_for(layout().browserDelay);
    // The page needs a real port: wait for the bind rather than hand it port=0. When no port
    // is free, Start ends the process before the browser opens.
    const int port = server.waitUntilBound();
    const std::string url = wizardURL(port, *token);
    if (auto opened = openBrowser(url); !opened) {
        // No browser can be started for whoever sits at this desktop (it belongs to another
        // account than ours, say): the address is shown to them in a box. Never in the log,
        // which would hand the page's token to any reader.
        setupLogf(
            "[setup] o navegador nao foi aberto (%v); o endereco do assistente esta na "
            "janela \"Quelvar\"",
            opened.error());
        std::thread([url] {
            platform::showMessageBox(
                "Quelvar", "Abra este endereco no navegador para continuar a instalacao:\n\n" + url,
                false);
        }).detach();
    }

    state.waitDone();
    server.Shutdown();
    serverTask.join();
    // Requests still running after the grace period end with the process, as they would at
    // any process exit; nothing is left to flush (the log is written line by line).
    platform::exitNow(0);
}

}  // namespace quelvar
