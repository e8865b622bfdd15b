// The crash-state explorer: runs each operation of the setup once, as a sweep that counts the
// calls that change the disk or the registry and keeps the machine as it stood before each of
// them. Then, for every call k: the machine before call k is put back, as a kill there leaves it,
// and the next start runs on it; the operation runs again with call k failing as the system could
// fail it, and the next start runs after it; and power-loss states are built from the machine
// before the run and at a cut. Each time the next start runs as the real entry would, and the
// invariants of a healed machine are checked. Each run is a child process of its own, forked from
// a parent that holds nothing.
//
//   quelvar_explorer [--only OP] [--jobs N] [--sample N --seed S] [--known FILE] [--keep]
//
// --known: the violations already known (one key a line, as the detail file writes them); the
// exit status is 0 when every violation found is listed there, 1 otherwise.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "explorer/invariants.hpp"
#include "explorer/machine_copy.hpp"
#include "explorer/power_loss.hpp"
#include "explorer/scenarios.hpp"
#include "platform/linux/explorer_hooks.hpp"
#include "platform/program.hpp"
#include "setup/flows/command_line_uninstall.hpp"
#include "setup/layout/layout.hpp"

namespace quelvar::explorer {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::native::explorer;

constexpr int kSetupFailed = 2;
constexpr unsigned kChildSeconds = 120;

struct Fault {
    int error;
    const char* name;
};
constexpr Fault kFaults[] = {
    {EACCES, "EACCES"}, {EBUSY, "EBUSY"}, {EIO, "EIO"}, {ENOSPC, "ENOSPC"}};
// An open refused: a sharing violation, an I/O error, access denied.
constexpr Fault kReadFaults[] = {{EBUSY, "EBUSY"}, {EIO, "EIO"}, {EACCES, "EACCES"}};

enum class Kind { sweep, cut, fault, readFault, power };

// The entry the next start runs as: the same mode again; a wizard's start and the action its
// page offers; the quiet command-line uninstall.
enum class Next { sameMode, page, uninstall };

const char* nextName(Next next) {
    return next == Next::page ? "+page" : next == Next::uninstall ? "+uninstall" : "";
}
const char* nextSaid(Next next) {
    return next == Next::page        ? ", the next start the page's offer"
           : next == Next::uninstall ? ", the next start an uninstall"
                                     : "";
}

const Fault& faultOf(Kind kind, std::uint64_t k) {
    return kind == Kind::readFault ? kReadFaults[(k - 1) % std::size(kReadFaults)]
                                   : kFaults[(k - 1) % std::size(kFaults)];
}

struct State {
    const Operation* op = nullptr;
    Kind kind = Kind::sweep;
    std::uint64_t k = 0;
    std::string dir;
    // The operation's sweep: its folder (the journal, the machines kept) and where its machine
    // stood.
    std::string sweep;
    // A power-loss cut (before call k, or after the whole run when k is 0): the prefixes its
    // states keep.
    std::vector<std::pair<std::size_t, DataKept>> variants;
    // A sweep of the run after a cut: the operation's sweep it starts from, and the call before
    // which that one is cut. The machine before the operation stays what the checks compare with.
    std::string after;
    std::uint64_t cutOfAfter = 0;
    // How the next start runs.
    Next next = Next::sameMode;
};

std::string sweepRoot(const std::string& sweep) {
    return sweep + "/root";
}

// The machine the sweep kept before call k (0: before the run; past the last call: after it).
std::string keptAt(const std::string& sweep, std::uint64_t k) {
    return sweep + "/at/" + std::to_string(k);
}
std::string keptAtEnd(const std::string& sweep) {
    return sweep + "/at/end";
}

bool keepStates = false;

std::string slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spill(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string kindName(Kind kind) {
    return kind == Kind::cut         ? "kill"
           : kind == Kind::fault     ? "fault"
           : kind == Kind::readFault ? "read-fault"
           : kind == Kind::power     ? "power"
                                     : "sweep";
}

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

// Ends what a state's runs started (the agents, which linger a while on their own): every
// process running a file below `dir`. Left to end by themselves they fill /proc, which every
// later run's search for running programs reads through.
void endWhatRunsFrom(const std::string& dir) {
    const std::string prefix = dir + "/";
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char image[4096];
        const ssize_t n = ::readlink((e.path() / "exe").c_str(), image, sizeof image);
        if (n > 0 && std::string_view(image, static_cast<std::size_t>(n)).starts_with(prefix))
            ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
}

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

// The states of an operation that leaves an installation are followed by the same mode again,
// the wizard's start and its page's offer, and an uninstall, by turns; those of an uninstall by
// the uninstall again.
Next nextAt(const Operation& op, std::uint64_t n) {
    if (op.removes)
        return Next::sameMode;
    return n % 3 == 1 ? Next::page : n % 3 == 2 ? Next::uninstall : Next::sameMode;
}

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

struct Options {
    std::string only;
    int jobs = 0;
    std::size_t sample = 0;
    // Power-loss states per operation, drawn from every pair of a cut and a prefix it may keep.
    std::size_t power = 120;
    unsigned seed = 1;
    std::string known;
    bool keep = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--only")
            o.only = next();
        else if (a == "--jobs")
            o.jobs = std::stoi(next());
        else if (a == "--sample")
            o.sample = std::stoul(next());
        else if (a == "--power")
            o.power = std::stoul(next());
        else if (a == "--seed")
            o.seed = static_cast<unsigned>(std::stoul(next()));
        else if (a == "--known" || a == "--expect-violations")
            o.known = next();
        else if (a == "--keep")
            o.keep = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--only OP] [--jobs N] [--sample N] [--power N] [--seed S] "
                         "[--known FILE] [--keep]\n",
                         argv[0]);
            std::exit(64);
        }
    }
    if (o.jobs <= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
        // The runs wait on timers and on their children most of the time.
        o.jobs = std::clamp(cpus * 3, 2, 24);
    }
    return o;
}

// The call before which a kill leaves the next start the most to heal: the most of the
// records of work under way (an operation, a placement, folders put aside, staging folders, a
// hand-over), by their size; the first such call when several tie; 0 when no call leaves any.
std::uint64_t busiestCut(const std::string& sweep, std::uint64_t calls) {
    static const char* const kUnderWay[] = {"Operacao",     "Colocacao", "ConfiguracaoAnterior",
                                            "PastasDeLado", "Preparos",  "EntregasPendentes"};
    std::uint64_t best = 0;
    std::uintmax_t most = 0;
    for (std::uint64_t k = 1; k <= calls; ++k) {
        const fs::path records =
            fs::path(keptTree(keptAt(sweep, k))) / "machine/SOFTWARE/Quelvar/Setup";
        std::uintmax_t size = 0;
        for (const char* name : kUnderWay) {
            std::error_code ec;
            const std::uintmax_t bytes = fs::file_size(records / name, ec);
            if (!ec)
                size += bytes;
        }
        if (size > most) {
            most = size;
            best = k;
        }
    }
    return best;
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

}  // namespace
}  // namespace quelvar::explorer

int main(int argc, char** argv) {
    using namespace quelvar::explorer;
    const auto started = std::chrono::steady_clock::now();
    const Options options = parse(argc, argv);
    std::string base = (fs::temp_directory_path() / "quelvar-explorer-XXXXXX").string();
    if (!::mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 70;
    }
    // The fixtures' own temporary folders go below it too, and with it.
    fs::create_directories(base + "/tmp");
    ::setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    // Every run forks from here and inherits these: flushes are journaled, not waited on (the
    // power-loss states are built from the journal), and the setup copy each install places is a
    // small file, not this harness's own image of several megabytes.
    hooks::skipDiskSyncs();
    // What the runs start outlives them (the agents): ended, it comes back here to be reaped,
    // rather than to a process 1 that may never reap it, and fill /proc, which every run reads
    // through to find what runs from its folders.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string image = base + "/QuelvarSetup-image.exe";
    spill(image, "the setup program's image, as the explorer's runs copy it\n");
    hooks::ownImageIs(image);
    const auto self = quelvar::platform::executablePath();
    const std::string detailPath =
        (self ? fs::path(*self).parent_path() : fs::current_path()).string() +
        "/explorer-violations.txt";

    // Each operation, and the run after it killed where it leaves the most to heal: that run's
    // own calls are cut and failed too.
    std::deque<Operation> afterCuts;
    std::map<const Operation*, const Operation*> baseOf;
    for (const Operation& op : operations()) {
        Operation& after = afterCuts.emplace_back(op);
        after.name = op.name + "-recovery";
        baseOf[&after] = &op;
    }
    std::vector<const Operation*> ops;
    for (const Operation& op : operations()) {
        if (options.only.empty() || options.only == op.name ||
            options.only == op.name + "-recovery")
            ops.push_back(&op);
    }
    for (const Operation& op : afterCuts) {
        if (options.only.empty() || options.only == op.name)
            ops.push_back(&op);
    }
    if (ops.empty()) {
        std::fprintf(stderr, "no operation named %s\n", options.only.c_str());
        return 64;
    }

    // The sweeps: how many calls each operation makes, the machine before each, and the
    // configuration a whole run leaves.
    keepStates = options.keep;
    const auto sweepOf = [&](const Operation* op) { return base + "/" + op->name + "-sweep"; };
    std::vector<State> sweeps, afterSweeps;
    std::map<std::string, std::uint64_t> counts;
    for (const Operation* op : ops) {
        const std::string dir = sweepOf(op);
        if (!baseOf.contains(op))
            sweeps.push_back({.op = op, .kind = Kind::sweep, .dir = dir, .sweep = dir});
    }
    runAll(sweeps, options.jobs, {});
    const auto swept = std::chrono::steady_clock::now();
    for (const Operation* op : ops) {
        if (!baseOf.contains(op))
            continue;
        const std::string from = sweepOf(baseOf[op]);
        const std::uint64_t calls = std::strtoull(slurpFile(from + "/count").c_str(), nullptr, 10);
        const std::string dir = sweepOf(op);
        const std::uint64_t cut = busiestCut(from, calls);
        if (cut == 0) {
            // Nothing under way at any call (a retry of the start, a repair): the run after a
            // kill starts from a machine its own sweep already covers.
            std::printf("%s: no call of %s leaves work under way to heal\n", op->name.c_str(),
                        baseOf[op]->name.c_str());
            std::fflush(stdout);  // before the next fork, which would write it again
            continue;
        }
        afterSweeps.push_back({.op = op,
                               .kind = Kind::sweep,
                               .dir = dir,
                               .sweep = dir,
                               .after = from,
                               .cutOfAfter = cut});
    }
    std::erase_if(ops, [&](const Operation* op) {
        return baseOf.contains(op) && std::none_of(afterSweeps.begin(), afterSweeps.end(),
                                                   [&](const State& s) { return s.op == op; });
    });
    runAll(afterSweeps, options.jobs, {});
    const auto sweptAfter = std::chrono::steady_clock::now();
    sweeps.insert(sweeps.end(), afterSweeps.begin(), afterSweeps.end());
    std::map<std::string, std::string> configs;
    for (const State& s : sweeps) {
        counts[s.op->name] = std::strtoull(slurpFile(s.dir + "/count").c_str(), nullptr, 10);
        // After a cut, the configuration the operation's whole run leaves.
        configs[s.op->name] = slurpFile((s.after.empty() ? s.dir : s.after) + "/config");
        if (counts[s.op->name] == 0) {
            std::fprintf(stderr, "%s: the sweep counted no calls (status %s)\n", s.op->name.c_str(),
                         slurpFile(s.dir + "/status").c_str());
            return 70;
        }
        // The sweep's own agents: the states start their own copies of them.
        endWhatRunsFrom(s.dir);
    }

    std::vector<State> states;
    std::map<std::string, std::size_t> powerPairs;
    std::mt19937 random(options.seed);
    for (const Operation* op : ops) {
        std::vector<std::uint64_t> ks;
        for (std::uint64_t k = 1; k <= counts[op->name]; ++k)
            ks.push_back(k);
        if (options.sample && ks.size() > options.sample) {
            std::shuffle(ks.begin(), ks.end(), random);
            ks.resize(options.sample);
            std::sort(ks.begin(), ks.end());
        }
        // Every open of a held folder or file, failed once each.
        std::vector<std::uint64_t> opens;
        const std::uint64_t opened =
            std::strtoull(slurpFile(base + "/" + op->name + "-sweep/opened").c_str(), nullptr, 10);
        for (std::uint64_t k = 1; k <= opened; ++k)
            opens.push_back(k);
        if (options.sample && opens.size() > options.sample) {
            std::shuffle(opens.begin(), opens.end(), random);
            opens.resize(options.sample);
            std::sort(opens.begin(), opens.end());
        }
        for (const std::uint64_t k : opens) {
            states.push_back({.op = op,
                              .kind = Kind::readFault,
                              .k = k,
                              .dir = base + "/" + op->name + "-read-fault-" + std::to_string(k),
                              .sweep = base + "/" + op->name + "-sweep"});
        }
        for (const Kind kind : {Kind::cut, Kind::fault}) {
            for (const std::uint64_t k : ks) {
                states.push_back(
                    {.op = op,
                     .kind = kind,
                     .k = k,
                     .dir = base + "/" + op->name + "-" + kindName(kind) + "-" + std::to_string(k),
                     .sweep = base + "/" + op->name + "-sweep",
                     .next = kind == Kind::fault ? Next::sameMode : nextAt(*op, k)});
            }
        }
        // Every pair of a cut (before call k, or after the whole run: 0) and a prefix of the
        // metadata calls made before it that a power cut may keep; a sample of them, drawn with
        // the seed, grouped by the cut.
        const std::string sweep = base + "/" + op->name + "-sweep";
        const std::vector<JournalCall> calls =
            readJournal(slurpFile(sweep + "/journal"), sweepRoot(sweep));
        std::vector<std::pair<std::uint64_t, std::size_t>> pairs;
        for (std::uint64_t k = 0; k <= counts[op->name]; ++k) {
            const Prefixes range = prefixesOf(calls, k);
            for (std::size_t p = range.least; p <= range.most; ++p)
                pairs.emplace_back(k, p);
        }
        powerPairs[op->name] = pairs.size();
        std::shuffle(pairs.begin(), pairs.end(), random);
        pairs.resize(std::min(pairs.size(), options.power));
        std::map<std::uint64_t, State> byCut;
        for (const auto& [k, p] : pairs) {
            State& s = byCut[k];
            s.op = op;
            s.kind = Kind::power;
            s.k = k;
            s.dir = base + "/" + op->name + "-power-" + std::to_string(k);
            s.sweep = sweep;
            s.variants.emplace_back(p, static_cast<DataKept>(random() % 3));
        }
        for (auto& [k, s] : byCut)
            states.push_back(std::move(s));
    }
    runAll(states, options.jobs, configs);
    const auto explored = std::chrono::steady_clock::now();
    const auto secondsBetween = [](auto from, auto to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::fprintf(stderr, "(sweeps %.1f s, the runs after a kill %.1f s, the states %.1f s)\n",
                 secondsBetween(started, swept), secondsBetween(swept, sweptAfter),
                 secondsBetween(sweptAfter, explored));

    std::set<std::string> known;
    if (!options.known.empty()) {
        std::istringstream lines(slurpFile(options.known));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#')
                known.insert(line);
        }
    }
    std::ofstream detail(detailPath);
    std::size_t total = 0, violations = 0, unknown = 0;
    std::vector<std::string> shortLines;
    std::set<std::string> keysSeen;
    for (const Operation* op : ops) {
        std::size_t cuts = 0, faults = 0, readFaults = 0, powers = 0, broken = 0;
        for (const State& s : states) {
            if (s.op != op)
                continue;
            // A power-loss run's states are its prefixes, each in a folder of its own.
            struct Place {
                std::string dir, where;
                Next next = Next::sameMode;
            };
            std::vector<Place> places;
            if (s.kind == Kind::power) {
                powers += s.variants.size();
                for (std::size_t i = 0; i < s.variants.size(); ++i) {
                    const std::string dir = s.dir + "/v" + std::to_string(i);
                    const Next next = nextAt(*op, i);
                    places.push_back(
                        {dir,
                         (s.k ? "cut before call " + std::to_string(s.k) : "after the run") +
                             ", keeping " + slurpFile(dir + "/kept") + nextSaid(next),
                         next});
                }
                if (s.variants.empty() || !fs::exists(s.dir + "/v0"))
                    places.push_back({s.dir, "the run"});
            } else {
                (s.kind == Kind::cut ? cuts : s.kind == Kind::fault ? faults : readFaults)++;
                places.push_back({s.dir,
                                  kindName(s.kind) +
                                      (s.kind == Kind::readFault ? " at open " : " at call ") +
                                      std::to_string(s.k) +
                                      (s.kind == Kind::cut
                                           ? std::string()
                                           : std::string(" (") + faultOf(s.kind, s.k).name + ")") +
                                      nextSaid(s.next),
                                  s.next});
            }
            for (const auto& [dir, where, next] : places) {
                State shown = s;
                shown.next = next;
                std::istringstream lines(slurpFile(dir + "/broken"));
                // A power-loss state is named by the last metadata call it keeps.
                const std::string call = s.kind == Kind::power && fs::exists(dir + "/call")
                                             ? slurpFile(dir + "/call")
                                             : callLine(s);
                std::set<std::string> invariantsHere;
                for (std::string line; std::getline(lines, line);) {
                    if (line.empty())
                        continue;
                    const std::string invariant = line.substr(0, line.find('\t'));
                    const std::string rest = line.find('\t') == std::string::npos
                                                 ? ""
                                                 : line.substr(line.find('\t') + 1);
                    const std::string key = keyOf(shown, call, invariant);
                    detail << key << "\n    " << where << ": " << call << "\n    " << rest << "\n";
                    if (!invariantsHere.insert(invariant).second)
                        continue;
                    ++broken;
                    const bool isKnown = known.contains(key);
                    if (!isKnown)
                        ++unknown;
                    keysSeen.insert(key);
                    shortLines.push_back(op->name + ": " + where + " [" + call + "]: " + invariant +
                                         (isKnown ? " (known)" : ""));
                }
            }
        }
        std::string name = op->name;
        for (const State& s : sweeps) {
            if (s.op == op && !s.after.empty())
                name += " (the run after a kill before call " + std::to_string(s.cutOfAfter) + ")";
        }
        std::printf(
            "%s: %zu kill, %zu fault, %zu read-fault, %zu power-loss states (of %zu pairs%s): "
            "%zu violations\n",
            name.c_str(), cuts, faults, readFaults, powers, powerPairs[op->name],
            powers < powerPairs[op->name] ? ", sampled" : "", broken);
        total += powers;
        total += cuts + faults + readFaults;
        violations += broken;
    }
    for (const std::string& line : shortLines)
        std::printf("  %s\n", line.c_str());
    detail << "\n# the keys, for tests/explorer/known_violations.txt\n";
    for (const std::string& key : keysSeen)
        detail << key << "\n";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("explored %zu states: %zu violations (%zu not known) in %.0f s; details in %s\n",
                total, violations, unknown, seconds, detailPath.c_str());
    std::fflush(stdout);
    if (!options.keep)
        fs::remove_all(base);
    else
        std::printf("states kept in %s\n", base.c_str());
    if (options.known.empty())
        return violations == 0 ? 0 : 1;
    return unknown == 0 ? 0 : 1;
}
