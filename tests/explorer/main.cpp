// The crash-state explorer: runs each operation of the setup once, as a sweep that counts the
// calls that change the disk or the registry and keeps the machine as it stood before each of
// them. Then, for every call k: the machine before call k is put back, as a kill there leaves it,
// and the next start runs on it; the operation runs again with call k failing as the system could
// fail it, and the next start runs after it; and power-loss states are built from the machine
// before the run and at a cut. Each time the next start runs as the real entry would, and the
// invariants of a healed machine are checked. Each run is a child process of its own, forked from
// a parent that holds nothing.
//
//   quelvar_explorer [--only OP] [--jobs N] [--sample N] [--power N] [--seed S] [--known FILE]
//   [--keep]
//
// --known: the violations already known (one key a line, as the detail file writes them); the
// exit status is 0 when every violation found is listed there, 1 otherwise.
#include <sched.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "explorer/machine_copy.hpp"
#include "explorer/power_loss.hpp"
#include "explorer/scenarios.hpp"
#include "explorer/states.hpp"
#include "platform/linux/explorer_hooks.hpp"
#include "platform/program.hpp"

namespace quelvar::explorer {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::native::explorer;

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
    keepStatesForALook(options.keep);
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
