// The wizard page in a real browser: Chromium, driven by tests/browser/scenarios.mjs, goes
// through the page that the service double serves at the site origin, and the page drives the
// real program under Wine across origins, as on a user's machine. Here the machine is prepared
// before and looked at after; the page's side is checked by the scenario itself. Each scenario's
// screenshots stay in the build tree (artifacts/browser/<test>/<scenario>/).
#include <filesystem>
#include <string>

#include "e2e/footprint_paths.hpp"
#include "e2e/service_double_fixture.hpp"

namespace quelvar::e2e {
namespace {

namespace fs = std::filesystem;

class BrowserWizard : public ServiceDoubleSandbox {
  protected:
    static std::string url(const WizardLink& link) {
        return kSiteOrigin + "/setup?port=" + std::to_string(link.port) + "&token=" + link.token;
    }

    // Runs one scenario of the page against `url`; fails the test with what the scenario
    // printed unless every check of it held.
    void page(const std::string& scenario, const std::string& url) {
        const std::string node = QUELVAR_E2E_NODE;
        ASSERT_FALSE(node.empty()) << "Node.js was not found when the tests were configured; "
                                      "scripts/test installs it";
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        const std::string artifacts =
            std::string(QUELVAR_E2E_ARTIFACTS) + "/" + test->name() + "/" + scenario;
        const CommandResult r =
            runHost({node, std::string(QUELVAR_E2E_BROWSER_DIR) + "/scenarios.mjs", scenario, url,
                     artifacts},
                    {{"QUELVAR_SERVICE_CONTROL", kApiBase + "/_control"}}, 240s);
        ASSERT_FALSE(r.timedOut) << "scenario " << scenario << " did not end\n" << r.out << r.err;
        ASSERT_EQ(r.exitCode, 0) << "scenario " << scenario << ":\n"
                                 << r.err << r.out << "\nthe program's output:\n"
                                 << setupOutput();
    }
};

// A whole life: installed from the first screen, updated, then removed, each time through the
// page of a newly started program, as a user would run it.
TEST_F(BrowserWizard, InstallsThenUpdatesThenUninstallsAHost) {
    const auto first = startWizard(1);
    ASSERT_TRUE(first);
    ASSERT_NO_FATAL_FAILURE(page("install", url(*first)));
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();
    const nlohmann::json known = hosts();
    ASSERT_EQ(known.size(), 1u) << known.dump(2);
    EXPECT_EQ(known[0]["owner"], kAccountEmail);
    EXPECT_EQ(known[0]["registration"]["name"], "Estação da Ana");
    EXPECT_EQ(known[0]["registration"]["reserved_gb"], 20);
    EXPECT_NE(readWindowsFile(kConfigFile).find(known[0]["host_id"].get<std::string>()),
              std::string::npos);

    const auto second = startWizard(2);
    ASSERT_TRUE(second);
    ASSERT_NO_FATAL_FAILURE(page("update", url(*second)));
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();

    const auto third = startWizard(3);
    ASSERT_TRUE(third);
    ASSERT_NO_FATAL_FAILURE(page("uninstall", url(*third)));
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();
    EXPECT_FALSE(fs::exists(hostPath(kInstallDir)));
    EXPECT_FALSE(fs::exists(hostPath(kConfigFile)));
    EXPECT_EQ(regQuery(kUninstallKey).exitCode, 1) << "the Add/Remove Programs entry stayed";
}

TEST_F(BrowserWizard, RefusedLoginShowsTheServicesMessageAndCloudDrivesAreNotChosen) {
    // A folder that a cloud client syncs makes C: a cloud drive.
    fs::create_directories(hostPath(R"(C:\Dropbox)"));
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(page("refused-login", url(*link)));
    EXPECT_FALSE(waitSetupExit(0ms).has_value()) << "a refused login ended the program";
    EXPECT_TRUE(hosts().empty());
}

TEST_F(BrowserWizard, FailedInstallShowsWhyAndTheFailureViewInstallsAgain) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(page("failed-install", url(*link)));
    EXPECT_EQ(waitSetupExit(10s), 0) << setupOutput();
    EXPECT_TRUE(fs::exists(hostPath(kConfigFile)));
}

TEST_F(BrowserWizard, APublicSiteNeedsTheUsersLeaveToReachTheProgram) {
    const auto link = startWizard();
    ASSERT_TRUE(link);
    ASSERT_NO_FATAL_FAILURE(page("local-network", url(*link)));
}

// Without a program behind the address, or without a usable address, the page says so.
TEST_F(BrowserWizard, WithoutTheProgramThePageSaysWhatToDo) {
    ASSERT_NO_FATAL_FAILURE(
        page("unreachable", kSiteOrigin + "/setup?port=" + std::to_string(kFirstWizardPort) +
                                "&token=" + std::string(64, 'a')));
    ASSERT_NO_FATAL_FAILURE(page("no-link", kSiteOrigin + "/setup?port=7422"));
}

}  // namespace
}  // namespace quelvar::e2e
