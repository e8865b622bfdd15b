// Gives the setup log its folder, as a mode does once it holds the data folder as this program's
// own: for tests that read the log without taking the installation's folders first.
#pragma once

#include "platform/files.hpp"
#include "platform/placement.hpp"
#include "setup/layout/layout.hpp"
#include "setup/layout/setup_log.hpp"
#include "support/disk.hpp"

namespace quelvar::test {

// The folder of layout().setupLogPath, made when missing (the test's own) and handed to the log;
// false when it cannot be.
inline bool daPastaAoLog() {
    const std::string dir = platform::parentDirectory(layout().setupLogPath);
    if (!test::makeDirectories(dir))
        return false;
    const auto held = platform::HeldDirectory::open(dir, platform::HeldDirectory::Purpose::forList);
    if (!held)
        return false;
    setupLogNaPasta(*held);
    return true;
}

}  // namespace quelvar::test
