// The operations the explorer cuts off: each builds its starting machine under a root, runs
// once (the run that is cut or failed), and says how the next start runs and what it must end as.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quelvar::explorer {

class Machine;

struct Operation {
    std::string name;
    // The machine before the run: nothing, or an installation (with chunks where asked).
    bool startsInstalled = false;
    bool withChunks = false;
    // The starting installation is a wizard's (the desktop user's), not one without a person.
    bool byWizard = false;
    // Which bytes the run's downloads serve: 0 the install's, 1 an update's.
    int downloads = 0;
    // The run and the next start run the same mode; its success status.
    int (*run)(Machine&) = nullptr;
    // After an uninstall nothing of the program's stands; after any other, an installation.
    bool removes = false;
};

const std::vector<Operation>& operations();

// One fixture: the layout, machine store and service double under `root`, as the native unit
// tests set them up. Lives in a child process only (its service runs a thread).
class Machine {
  public:
    explicit Machine(const std::string& root, int downloads);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Builds the starting machine of `op` (before the counter is reset).
    void prepare(const Operation& op);
    // A run of the wizard: its start (which heals what a run before it left), then the page's
    // request at `path` with the answers of a person; kConcluido when its stream ends with
    // `complete`.
    int wizard(const std::string& path, const std::string& complete);
    // A wizard's start and the action its page then offers: the install where nothing is
    // installed, the retry of the start where an installation stands.
    int offeredAction();
    const std::string& answers() const { return answers_; }
    const std::string& root() const { return root_; }

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string root_;
    std::string answers_;
};

// The agent programs' paths relative to the root, and the bytes of each set of them.
std::vector<std::string> agentPrograms();
std::string programBytes(int set);

}  // namespace quelvar::explorer
