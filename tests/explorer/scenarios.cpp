#include "explorer/scenarios.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/files.hpp"
#include "platform/linux/account_standin.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/flows/operation_gate.hpp"
#include "setup/footprint/agents_account.hpp"
#include "setup/unattended/unattended_install.hpp"
#include "setup/unattended/unattended_maintenance.hpp"
#include "support/disk.hpp"
#include "support/pipeline_fixture.hpp"

namespace quelvar::explorer {

// The unit tests' fixture, used outside a test: no test body, and SetUp never runs.
struct Fixture : test::PipelineTest {
    void TestBody() override {}
};

namespace {

const std::string kAnswers =
    R"({"email": "ana@x.com", "password": "s3nha", "machine_name": "Sala", "mode": "flex",
        "drives": [{"letter": "C", "bytes": 100000000000}]})";

int install(Machine& m) {
    return instalaSemAssistente(m.answers());
}
int update(Machine&) {
    return atualizaSemAssistente();
}
int repair(Machine&) {
    return reparaSemAssistente();
}
int uninstall(Machine&) {
    return desinstalaPelaLinhaDeComando(FimDaDesinstalacao::kSilencioso);
}
int wizardInstall(Machine& m) {
    return m.wizard("/api/install", "COMPLETE");
}
int wizardUninstall(Machine& m) {
    return m.wizard("/api/uninstall", "COMPLETE_UNINSTALL");
}
int retryStart(Machine& m) {
    return m.wizard("/api/retry-start", "COMPLETE");
}

}  // namespace

struct Machine::Parts {
    Fixture fixture;
    platform::native::ScopedOutputCapture output;
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {.name = "install", .run = install},
        {.name = "update",
         .startsInstalled = true,
         .withChunks = true,
         .downloads = 1,
         .run = update},
        {.name = "uninstall",
         .startsInstalled = true,
         .withChunks = true,
         .run = uninstall,
         .removes = true},
        {.name = "repeat-install", .startsInstalled = true, .withChunks = true, .run = install},
        {.name = "repair", .startsInstalled = true, .withChunks = true, .run = repair},
        {.name = "wizard-install", .run = wizardInstall},
        {.name = "wizard-uninstall",
         .startsInstalled = true,
         .withChunks = true,
         .byWizard = true,
         .run = wizardUninstall,
         .removes = true},
        {.name = "retry-start",
         .startsInstalled = true,
         .withChunks = true,
         .byWizard = true,
         .run = retryStart},
    };
    return all;
}

std::vector<std::string> agentPrograms() {
    return {"Quelvar/QuelvarAgent.exe", "Quelvar/QuelvarWatchdog.exe", "Quelvar/QuelvarTray.exe"};
}

std::string programBytes(int set) {
#ifdef QUELVAR_EXPLORER_AGENT
    std::string bytes = test::slurp(QUELVAR_EXPLORER_AGENT);
#else
    std::string bytes = test::slurp(test::testLingerPath());
#endif
    // An update's programs: the same program, told apart by bytes after its end.
    if (set == 1)
        bytes += "\nquelvar-update-2\n";
    return bytes;
}

Machine::Machine(const std::string& root, int downloads) : parts_(new Parts), root_(root) {
    Fixture& f = parts_->fixture;
    // The unit tests' machine store notes this process's account as the agents' when it opens;
    // a machine is what its runs left, so the note it had (or its absence) is put back, and the
    // run decides its account from the records as a real process does.
    const std::filesystem::path noted =
        std::filesystem::path(root) / "machine/SOFTWARE/Quelvar/Setup/ContaDosAgentes";
    std::error_code ec;
    const bool wasNoted = std::filesystem::exists(noted, ec);
    const std::string note = wasNoted ? test::slurp(noted.string()) : std::string();
    f.useRoot(root);
    if (wasNoted)
        std::ofstream(noted, std::ios::binary | std::ios::trunc) << note;
    else
        std::filesystem::remove(noted, ec);
    usaContaNestaExecucao(std::nullopt);
    // Shorter waits than the unit tests': the explorer runs each operation thousands of times.
    Layout& l = layout();
    // The speed test's upload is copied whole by the service double: most of a state's time.
    l.speedTestStreams = 1;
    l.speedTestDuration = std::chrono::milliseconds(1);
    l.speedTestWarmup = std::chrono::milliseconds(0);
    l.startSettleDelay = std::chrono::milliseconds(20);
    l.startProbePause = std::chrono::milliseconds(20);
    l.connectPollEvery = std::chrono::milliseconds(20);
    l.updateKillPause = std::chrono::milliseconds(5);
    l.pausaUninstall = std::chrono::milliseconds(5);
    l.placementRoundPause = std::chrono::milliseconds(5);
    l.residualKillPause = std::chrono::milliseconds(5);
    const std::string bytes = programBytes(downloads);
    downloadExe = [bytes](const std::string&, const std::string& dest) -> Status {
        if (auto written = test::writeFile(dest, bytes); !written)
            return written;
        std::filesystem::permissions(std::filesystem::u8path(dest),
                                     std::filesystem::perms::owner_all);
        return {};
    };
    answers_ = f.file("respostas.json");
    if (!platform::exists(answers_)) {
        (void)test::writeFile(answers_, kAnswers);
        std::filesystem::permissions(
            answers_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

Machine::~Machine() = default;

void Machine::prepare(const Operation& op) {
    Fixture& f = parts_->fixture;
    // What is the machine's and its users', beside the program's folders: none of it may change.
    (void)test::makeDirectories(f.file("ProgramData/Outro"));
    (void)test::writeFile(f.file("ProgramData/Outro/dados.txt"), "de outro programa");
    (void)test::makeDirectories(f.file("C/Users/ana"));
    (void)test::writeFile(f.file("C/Users/ana/notas.txt"), "da Ana");
    if (!op.startsInstalled)
        return;
    if (const int installed =
            op.byWizard ? wizard("/api/install", "COMPLETE") : instalaSemAssistente(answers_);
        installed != kConcluido) {
        std::fprintf(stderr, "the starting install failed (%d)\n%s\n", installed, f.log().c_str());
        std::_Exit(2);
    }
    if (op.withChunks) {
        const std::string chunks = f.file("C/Quelvar/chunks");
        (void)test::makeDirectories(chunks);
        for (int i = 0; i < 3; ++i) {
            (void)test::writeFile(platform::childPath(chunks, "chunk-" + std::to_string(i)),
                                  "bytes of chunk " + std::to_string(i));
        }
    }
}

int Machine::wizard(const std::string& path, const std::string& complete) {
    Fixture& f = parts_->fixture;
    // The wizard's own start, before its page asks anything; the lock goes with the turn.
    (void)tomaTravaDaMaquina();
    // A wizard of its own, as each run of the program has (one that has ended takes no more
    // requests), with a person's answers, the same as the answer file's: a whole run leaves the
    // same configuration either way.
    quelvar::State state;
    Server server(state, test::kToken);
    state.setCredentials("ana@x.com", "s3nha");
    state.setMachineName("Sala");
    state.setMode("flex");
    state.setDriveConfigs({{"C", 100000000000}});
    const std::vector<std::string> messages = f.runOn(server, path);
    return !messages.empty() && messages.back() == complete ? kConcluido : 1603;
}

int Machine::offeredAction() {
    Fixture& f = parts_->fixture;
    (void)tomaTravaDaMaquina();
    quelvar::State state;
    Server server(state, test::kToken);
    const bool installed = f.looksInstalledOn(server);
    return installed ? wizard("/api/retry-start", "COMPLETE") : wizard("/api/install", "COMPLETE");
}

}  // namespace quelvar::explorer
