// Checks shared by the tests of placement: the access lists the program gave, and what staging
// leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/placement.hpp"
#include "support/temp_dir.hpp"

namespace quelvar::test {

// The access list the program gave `path`, where the platform can tell (the native stand-in
// remembers it; Windows lists are checked with AccessCheck in their own tests, and Wine makes
// them up).
inline void expectAccess(const std::string& path, const std::string& expected) {
    if (const auto applied = platform::appliedAccessList(path)) {
        EXPECT_EQ(*applied, expected) << path;
    }
}

// A staging folder or a transfer's file left in the install folder.
inline bool hasStagingLeftovers(const std::string& dir) {
    for (const std::string& name : entriesOf(dir)) {
        if (name.starts_with(".preparo-") || name.ends_with(".download"))
            return true;
    }
    return false;
}

}  // namespace quelvar::test
