// The service's site on the site port: the wizard page that drives the setup program's local API,
// with its style sheet and script. The files are read from the source tree on every request, so
// that an edit to the page shows on the next reload without rebuilding the double.
#include <fstream>
#include <optional>
#include <sstream>

#include "service_double.hpp"

#ifndef QUELVAR_SITE_DIR
#error "QUELVAR_SITE_DIR must name the folder with the wizard page's files"
#endif

namespace quelvar::service_double {
namespace {

struct SiteFile {
    std::string_view path;
    std::string_view file;
    std::string_view contentType;
};

constexpr SiteFile kFiles[] = {
    {"/setup", "index.html", "text/html; charset=utf-8"},
    {"/setup/", "index.html", "text/html; charset=utf-8"},
    {"/setup/style.css", "style.css", "text/css; charset=utf-8"},
    {"/setup/wizard.js", "wizard.js", "text/javascript; charset=utf-8"},
    {"/setup/local_api.js", "local_api.js", "text/javascript; charset=utf-8"},
    {"/setup/progress_stream.js", "progress_stream.js", "text/javascript; charset=utf-8"},
    {"/setup/step_list.js", "step_list.js", "text/javascript; charset=utf-8"},
    {"/setup/quantities.js", "quantities.js", "text/javascript; charset=utf-8"},
    {"/setup/icon.svg", "icon.svg", "image/svg+xml"},
};

// The page talks only to its own files and to the setup program on loopback (any port of the
// range: it learns which one from its address). Nothing else may load, frame it or receive its
// address, which carries the setup token until the script takes it out.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src http://127.0.0.1:*; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::optional<std::string> readSiteFile(std::string_view name) {
    std::ifstream in(std::string(QUELVAR_SITE_DIR) + "/" + std::string(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(content).str();
}

void plain(http::ResponseWriter& w, int status, std::string_view text) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    w.write(text);
}

}  // namespace

void ServiceDouble::sitePage(http::Request& r, http::ResponseWriter& w) {
    if (r.method == "GET" && r.path == "/") {
        // The site's root leads to the wizard; the query (port and token) goes along.
        w.header().set("Location", r.rawQuery.empty() ? "/setup" : "/setup?" + r.rawQuery);
        w.header().set("Referrer-Policy", "no-referrer");
        w.header().set("Cache-Control", "no-store");
        plain(w, 302, "");
        return;
    }
    for (const SiteFile& file : kFiles) {
        if (file.path != r.path)
            continue;
        if (r.method != "GET") {
            w.header().set("Allow", "GET");
            plain(w, 405, "405 method not allowed\n");
            return;
        }
        const auto content = readSiteFile(file.file);
        if (!content) {
            plain(w, 500, "500 site file unreadable\n");
            return;
        }
        w.header().set("Content-Type", std::string(file.contentType));
        w.header().set("Content-Security-Policy", std::string(kContentSecurityPolicy));
        w.header().set("Referrer-Policy", "no-referrer");
        w.header().set("X-Content-Type-Options", "nosniff");
        w.header().set("X-Frame-Options", "DENY");
        // The page is the one carrying the token in its address: never kept. The sheet and
        // the script change with the page, so they are revalidated every time as well.
        w.header().set("Cache-Control", "no-store");
        w.writeHeader(200);
        w.write(*content);
        return;
    }
    plain(w, 404, "404 page not found\n");
}

}  // namespace quelvar::service_double
