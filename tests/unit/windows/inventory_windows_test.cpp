// The machine inventory on the real Windows layer (under Wine): the identity the registration
// sends and the drives the wizard lists.
#include <gtest/gtest.h>

#include <regex>

#include "setup/inventory/drives.hpp"
#include "setup/inventory/machine_identity.hpp"

namespace quelvar {
namespace {

TEST(InventoryWindows, MachineGuidComesFromTheCryptographyKey) {
    const std::string guid = getMachineGUID();
    EXPECT_TRUE(std::regex_match(
        guid,
        std::regex("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")))
        << guid;
    EXPECT_NE(guid, hostName());
}

TEST(InventoryWindows, TheSystemDriveIsListedAsPhysical) {
    const auto drives = getPublicDrives();
    ASSERT_TRUE(drives.has_value());
    const auto c = std::find_if(drives->begin(), drives->end(),
                                [](const PublicDriveInfo& d) { return d.Letter == "C"; });
    ASSERT_NE(c, drives->end());
    EXPECT_EQ(c->Type, "physical");
    EXPECT_GT(c->TotalGB, 0.0);
    EXPECT_GE(c->TotalGB, c->FreeGB);
    EXPECT_FALSE(c->Label.empty());
}

}  // namespace
}  // namespace quelvar
