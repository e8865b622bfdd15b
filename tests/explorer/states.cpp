#include "explorer/states.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "explorer/invariants.hpp"
#include "explorer/machine_copy.hpp"
#include "platform/linux/explorer_hooks.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar::explorer {

namespace {

namespace fs = std::filesystem;
namespace hooks = platform::native::explorer;

bool keepStates = false;

}  // namespace

void keepStatesForALook(bool keep) {
    keepStates = keep;
}

std::string kindName(Kind kind) {
    return kind == Kind::cut         ? "kill"
           : kind == Kind::fault     ? "fault"
           : kind == Kind::readFault ? "read-fault"
           : kind == Kind::power     ? "power"
                                     : "sweep";
}

namespace {

// The status the child's run left, or why it has none.
std::string waitFor(pid_t pid, int& exitCode) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = -1;
    if (WIFEXITED(status)) {
        exitCode = WEXITSTATUS(status);
        return {};
    }
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM
                   ? "hung"
                   : std::string("crashed (") + strsignal(WTERMSIG(status)) + ")";
    return "ended oddly";
}

}  // namespace

// Ends what a state's runs started (the agents, which linger a while on their own): every
// process running a file below `dir`. Left to end by themselves they fill /proc, which every
// later run's search for running programs reads through.
void endWhatRunsFrom(const std::string& dir) {
    for (const auto& [pid, image] : processesRunningBelow(dir))
        ::kill(pid, SIGKILL);
}

namespace {

void keepAccessLists();
std::string accessFile;

void keepAccessLists() {
    const std::string saved = hooks::rememberedAccessLists();
    const int fd = ::open(accessFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, saved.data(), saved.size());
        ::close(fd);
    }
}

// The sweep's machine and folder, for what it keeps before each call.
std::string sweepingRoot, sweepingDir;

void keepBeforeCall(std::uint64_t k) {
    keepMachine(sweepingRoot, hooks::rememberedAccessLists(), keptAt(sweepingDir, k));
}

}  // namespace

// The sweep (the operation counted and kept whole) or a run with one call failing.
[[noreturn]] void runOperation(const State& s) {
    ::alarm(kChildSeconds);
    const std::string root = s.kind == Kind::sweep ? sweepRoot(s.sweep) : s.dir + "/root";
    accessFile = s.dir + "/access";
    if (s.kind == Kind::sweep && !s.after.empty()) {
        spill(accessFile, putBack(keptAt(s.after, s.cutOfAfter), sweepRoot(s.after), root));
        fs::copy_file(s.after + "/before", s.dir + "/before");
    }
    Machine m(root, s.op->downloads);
    if (s.kind == Kind::sweep) {
        if (s.after.empty()) {
            m.prepare(*s.op);
            spill(s.dir + "/before", serialize(readTree(root)));
        } else {
            hooks::takeUpAccessLists(slurpFile(accessFile));
        }
        keepMachine(root, hooks::rememberedAccessLists(), keptAt(s.sweep, 0));
        sweepingRoot = root;
        sweepingDir = s.sweep;
    } else {
        hooks::takeUpAccessLists(slurpFile(accessFile));
    }
    const int journal =
        ::open((s.dir + "/journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int opens =
        ::open((s.dir + "/opens").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    hooks::resetMutationCount();
    hooks::journalTo(journal);
    hooks::journalOpensTo(opens);
    if (s.kind == Kind::sweep)
        hooks::beforeEveryCall(keepBeforeCall);
    else if (s.kind == Kind::readFault)
        hooks::failOpenAt(s.k, faultOf(s.kind, s.k).error);
    else
        hooks::failAt(s.k, faultOf(s.kind, s.k).error);
    const int status = s.op->run(m);
    const std::uint64_t opened = hooks::opensSoFar();
    hooks::beforeEveryCall(nullptr);
    hooks::journalTo(-1);
    hooks::journalOpensTo(-1);
    keepAccessLists();
    spill(s.dir + "/status", std::to_string(status));
    if (s.kind == Kind::sweep) {
        keepMachine(root, hooks::rememberedAccessLists(), keptAtEnd(s.sweep));
        spill(s.dir + "/count", std::to_string(hooks::mutationsSoFar()));
        spill(s.dir + "/opened", std::to_string(opened));
        spill(s.dir + "/config",
              replaceAll(slurpFile(root + "/ProgramData/Quelvar/config.json"), root, "<root>"));
    }
    std::fflush(nullptr);
    ::_exit(0);
}

namespace {

// The next start, as a real entry runs it, and the invariants after it.
[[noreturn]] void runNextStart(const State& s, const std::string& newConfig) {
    ::alarm(kChildSeconds);
    const std::string root = s.dir + "/root";
    hooks::takeUpAccessLists(slurpFile(s.dir + "/access"));
    const Tree before = deserialize(slurpFile(s.dir + "/before"));
    std::vector<Broken> broken;
    int status = -1;
    {
        Machine m(root, s.op->downloads);
        const bool removes = s.op->removes || s.next == Next::uninstall;
        status = s.next == Next::page ? m.offeredAction()
                 : s.next == Next::uninstall
                     ? desinstalaPelaLinhaDeComando(FimDaDesinstalacao::kSilencioso)
                     : s.op->run(m);
        const Tree after = readTree(root);
        if (status != kConcluido) {
            std::string log = slurpFile(layout().setupLogPath);
            log = log.size() > 600 ? log.substr(log.size() - 600) : log;
            broken.push_back(
                {"next-start-failed", "status " + std::to_string(status) + "; log ends: " + log});
        }
        if (removes) {
            nothingLeft(after, agentPrograms(), broken);
        } else {
            chunksKept(before, after, broken);
            configOldOrNew(before, after, replaceAll(newConfig, "<root>", root), true, broken);
            agentsOneSet(after, agentPrograms(), {programBytes(0), programBytes(1)}, true, broken);
        }
        recordsEmpty(broken);
        startAgrees(!removes, broken);
        outsideUnchanged(before, after, broken);
    }
    std::string text;
    for (const Broken& b : broken)
        text += b.invariant + '\t' + replaceAll(replaceAll(b.detail, root + "/", ""), "\n", " | ") +
                '\n';
    spill(s.dir + "/broken", text);
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

// The states of an operation that leaves an installation are followed by the same mode again,
// the wizard's start and its page's offer, and an uninstall, by turns; those of an uninstall by
// the uninstall again.
Next nextAt(const Operation& op, std::uint64_t n) {
    if (op.removes)
        return Next::sameMode;
    return n % 3 == 1 ? Next::page : n % 3 == 2 ? Next::uninstall : Next::sameMode;
}

namespace {

// The next start on the machine under `dir`/root, in a process of its own; how it ended, when
// not by itself.
std::string nextStart(const State& s, const std::string& newConfig) {
    const pid_t next = ::fork();
    if (next == 0)
        runNextStart(s, newConfig);
    int code = 0;
    return waitFor(next, code);
}

// Done with a state's machine: what runs from it ends, and it goes unless states are kept.
void leave(const State& s) {
    endWhatRunsFrom(s.dir);
    if (!keepStates)
        fs::remove_all(s.dir + "/root");
}

}  // namespace

// One state, from a process of its own: its machine put back or built, the failed run where
// there is one, then the next start.
[[noreturn]] void runState(const State& s, const std::string& newConfig) {
    std::vector<Broken> broken;
    const std::string root = s.dir + "/root";
    const std::string from = sweepRoot(s.sweep);
    if (s.kind == Kind::power) {
        // Each prefix of the run's changes before the cut that a power cut could leave.
        std::vector<JournalCall> calls =
            readJournal(slurpFile(s.sweep + "/journal"), sweepRoot(s.sweep));
        if (s.k != 0)
            std::erase_if(calls, [&](const JournalCall& c) { return c.n >= s.k; });
        const std::string atCut = s.k == 0 ? keptAtEnd(s.sweep) : keptAt(s.sweep, s.k);
        const PowerSources sources{.snapshot = keptTree(keptAt(s.sweep, 0)),
                                   .finalRoot = keptTree(atCut),
                                   .finalIdentities = keptIdentities(atCut),
                                   .runRoot = from,
                                   .before = keptAccessLists(keptAt(s.sweep, 0)),
                                   .after = keptAccessLists(atCut)};
        const Prefixes range = prefixesOf(calls);
        for (std::size_t i = 0; i < s.variants.size(); ++i) {
            const std::size_t p = std::clamp(s.variants[i].first, range.least, range.most);
            State v = s;
            v.dir = s.dir + "/v" + std::to_string(i);
            v.next = nextAt(*s.op, i);
            fs::create_directories(v.dir);
            spill(v.dir + "/access",
                  buildPowerState(sources, calls, p, s.variants[i].second, v.dir + "/root"));
            fs::copy_file(s.sweep + "/before", v.dir + "/before");
            spill(v.dir + "/kept", std::to_string(p) + " of " + std::to_string(range.most) +
                                       " (at least " + std::to_string(range.least) + "), data " +
                                       std::to_string(static_cast<int>(s.variants[i].second)));
            spill(v.dir + "/call", replaceAll(metadataCall(calls, p), from + "/", ""));
            if (keepStates)  // for a look at the state as built, before the next start
                fs::copy(v.dir + "/root", v.dir + "/root-built",
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            if (const std::string ended = nextStart(v, newConfig); !ended.empty())
                std::ofstream(v.dir + "/broken", std::ios::app)
                    << "next-start-" << ended << "\tthe next start\n";
            leave(v);
        }
    } else {
        // A kill leaves the disk as it stood before the call; a failed call, the run's own end.
        const std::uint64_t at = s.kind == Kind::cut ? s.k : 0;
        spill(s.dir + "/access", putBack(keptAt(s.sweep, at), from, root));
        fs::copy_file(s.sweep + "/before", s.dir + "/before");
        bool goOn = true;
        if (s.kind == Kind::fault || s.kind == Kind::readFault) {
            const std::string logPath = root + "/ProgramData/Quelvar/setup.log";
            const std::size_t logBefore = slurpFile(logPath).size();
            const pid_t run = ::fork();
            if (run == 0)
                runOperation(s);
            int code = 0;
            if (const std::string ended = waitFor(run, code); !ended.empty()) {
                broken.push_back({"run-" + ended, "the run itself"});
                goOn = false;
            } else if (slurpFile(s.dir + "/status") != std::to_string(kConcluido)) {
                // A run that failed says why in its log, when it could write one (a data folder
                // that cannot be held has no log: the console alone says it).
                const std::string log = slurpFile(logPath);
                const std::string own = log.size() > logBefore ? log.substr(logBefore) : "";
                const auto says = [&](const char* text) {
                    return own.find(text) != std::string::npos;
                };
                // An uninstall names what stayed, and why, before its closing line.
                if (!own.empty() && !says("[FALHA]") && !says("FALHOU") && !says("ERRO") &&
                    !says("ficou no lugar"))
                    broken.push_back(
                        {"run-failed-without-reason",
                         "status " + slurpFile(s.dir + "/status") + "; log ends: " +
                             replaceAll(own.substr(own.size() > 400 ? own.size() - 400 : 0), "\n",
                                        " | ")});
            }
        }
        if (goOn) {
            if (const std::string ended = nextStart(s, newConfig); !ended.empty())
                broken.push_back({"next-start-" + ended, "the next start"});
        }
        leave(s);
    }
    std::string text;
    for (const Broken& b : broken)
        text += b.invariant + '\t' + b.detail + '\n';
    std::ofstream(s.dir + "/broken", std::ios::app) << text;
    ::_exit(0);
}

// The journal's line of call k, the root left out.
std::string callLine(const State& s) {
    // A kill is named by the sweep's call; a fault, by its own run's; a read fault, by its open.
    std::istringstream lines(slurpFile((s.kind == Kind::cut ? s.sweep : s.dir) +
                                       (s.kind == Kind::readFault ? "/opens" : "/journal")));
    const std::string prefix = std::to_string(s.k) + '\t';
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix))
            return replaceAll(replaceAll(replaceAll(replaceAll(line, s.dir + "/root/", ""),
                                                    sweepRoot(s.sweep) + "/", ""),
                                         s.dir + "/root\t", ".\t"),
                              sweepRoot(s.sweep) + "\t", ".\t");
    }
    return "(call " + std::to_string(s.k) + " not in the journal)";
}

// What the allow-list names: stable across runs (random names folded, no call number, which any
// change to the code before it shifts).
std::string keyOf(const State& s, const std::string& call, const std::string& invariant) {
    std::istringstream fields(call);
    std::string number, mutation, what;
    std::getline(fields, number, '\t');
    std::getline(fields, mutation, '\t');
    std::getline(fields, what, '\t');
    static const std::regex random("[0-9a-f]{16}");
    what = std::regex_replace(what, random, "*");
    return s.op->name + ' ' + kindName(s.kind) + nextName(s.next) + ' ' + mutation + ' ' + what +
           ' ' + invariant;
}

// Runs the states, `jobs` at a time.
void runAll(std::vector<State>& states, int jobs,
            const std::map<std::string, std::string>& configs) {
    std::map<pid_t, std::size_t> running;
    std::size_t next = 0;
    while (next < states.size() || !running.empty()) {
        while (next < states.size() && static_cast<int>(running.size()) < jobs) {
            State& s = states[next];
            fs::create_directories(s.dir);
            const auto config = configs.find(s.op->name);
            const std::string newConfig = config == configs.end() ? "" : config->second;
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (s.kind == Kind::sweep)
                    runOperation(s);
                runState(s, newConfig);
            }
            running[pid] = next++;
        }
        int status = 0;
        const pid_t done = ::wait(&status);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        running.erase(done);
    }
}

}  // namespace quelvar::explorer
