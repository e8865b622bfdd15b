// The service's site on the site port. The wizard page that drives the setup program's local API
// is served from here; until it exists, a placeholder stands at its address.
#include "service_double.hpp"

namespace quelvar::service_double {
namespace {

constexpr std::string_view kPlaceholderPage =
    "<!doctype html>\n"
    "<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Quelvar - "
    "instalacao</title></head>\n"
    "<body><h1>Quelvar</h1><p>Pagina de instalacao (substituto de teste).</p></body></html>\n";

}  // namespace

void ServiceDouble::sitePage(http::Request& r, http::ResponseWriter& w) {
    if (r.method == "GET" && (r.path == "/" || r.path == "/setup")) {
        w.header().set("Content-Type", "text/html; charset=utf-8");
        w.writeHeader(200);
        w.write(kPlaceholderPage);
        return;
    }
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(404);
    w.write("404 page not found\n");
}

}  // namespace quelvar::service_double
