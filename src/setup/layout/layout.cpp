// The layout's built-in values, with the settings compiled into this program.
#include "setup/layout/layout.hpp"

#include "setup/build_settings.hpp"

namespace quelvar {

Layout& layout() {
    static Layout instance = [] {
        Layout l;
        l.apiBase = build::kApiBase;
        l.siteOrigin = build::kSiteOrigin;
        l.agentPublisher = build::kAgentPublisher;
        return l;
    }();
    return instance;
}

}  // namespace quelvar
