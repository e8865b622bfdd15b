// The owners and access lists the program gives, in SDDL. Every one names Administrators as owner
// and is protected ("D:P"): nothing is inherited from the folder above, so neither the drive
// root's grant to Authenticated Users nor a list a user prepared survives. Their effect on an
// ordinary user's token is checked with AccessCheck in the Windows unit tests.
//
// The well-known accounts they name, by their SDDL aliases:
//   BA  BUILTIN\Administrators  S-1-5-32-544  (elevated administrators; owner of everything)
//   SY  NT AUTHORITY\SYSTEM      S-1-5-18
//   BU  BUILTIN\Users           S-1-5-32-545  (every local account, administrators too)
//   CO  CREATOR OWNER           S-1-3-0       (inherit-only: stands for whoever makes the child)
// and the rights: FA is FILE_ALL_ACCESS; the others are masks spelt out where they are used.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace quelvar::access {

// A program that runs elevated (the agent programs, the setup copy): administrators and SYSTEM
// change it, users only read and run it (0x1200a9: read, execute, attributes, read control).
inline constexpr const char* kProgram = "O:BAG:SYD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)";

// What earlier releases gave the install and data folders, open to every user: what is created
// inside inherits Modify for Users (0x1301bf, inherit-only), and on the folder itself users may
// list it and add files and folders (0x1200af). No longer given; a folder that carries it, or is
// noted with it, is this program's but made for every user, and is replaced by one for the
// agents' account.
//
// The group (which grants nothing on Windows) tells a folder this program made with the list in
// the same call from one whose list was set later: only the made one can have no handle left
// over from before, opened with more rights than the list now gives, so only it is used as it
// stands. Earlier versions set this list, group SY, on folders they took over.
inline constexpr const char* kSharedFolder =
    "O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;0x1301bf;;;BU)(A;;0x1200af;;;BU)";

// The same list for a folder that could not be replaced (a process works in it) and is taken
// over in place: it says to the next run that this folder is still to be replaced.
inline constexpr const char* kSharedFolderTakenOver =
    "O:BAG:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;0x1301bf;;;BU)(A;;0x1200af;;;BU)";

// A staging folder, and the install folder in the seconds before the self-removal deletes it:
// administrators and SYSTEM only, inherited by everything inside.
inline constexpr const char* kAdminsOnlyFolder = "O:BAG:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// The install or data folder made while no installation names the agents' account yet (a
// first run's data folder, which holds its log): administrators and SYSTEM only, group BA as a
// folder made with its list. Nobody else can have opened it, so the install gives it the
// account's list in place.
inline constexpr const char* kAdminsOnlyFolderMadeHere =
    "O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// A drive's `Quelvar` folder, which holds only its chunk folder: users may look in and no more.
// Nothing inherits from it, so a drive root's grant to Authenticated Users reaches nothing.
inline constexpr const char* kDriveFolder =
    "O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1200a9;;;BU)";

// The lists for one account: the agents run as one account, and only it (with administrators and
// SYSTEM) may write below the installation. Every other user reads and runs the programs and
// nothing more, and sees nothing of the data folder or the chunks.

// The account the agents run as, by its SID text. Only a checked text is ever put into a list,
// so nothing from outside can add an entry of its own to one.
class AgentAccount {
  public:
    // An account's SID ("S-1-5-19", "S-1-5-21-...-1001", "S-1-5-80-..."), refused when it is
    // not one: anything but "S-1-" and numbers, and a group that every user or every logged-on
    // user is in (Everyone, Users, Authenticated Users, Domain Users...), whose write rights would
    // be everyone's.
    static Result<AgentAccount> from(std::string_view sid);

    const std::string& sid() const { return sid_; }

  private:
    explicit AgentAccount(std::string sid) : sid_(std::move(sid)) {}
    std::string sid_;
};

// Whether a folder's list is set in the call that makes it, or later on a folder taken over in
// place; the group tells the two apart, as in kSharedFolder and kSharedFolderTakenOver.
enum class FolderOrigin { kMadeHere, kTakenOver };

// A program in the install folder (the agent programs, the setup copy): kProgram with the
// account named, because it need not be in Users.
std::string programFor(const AgentAccount& agents);

// The install folder. The account may list it and add files and folders, and changes what it
// made there (its log, its settings) through the CREATOR OWNER entry; it has no DELETE on the
// folder, so it can neither rename the folder away nor put another in its place. What an
// administrator makes there is not the account's. Every other user reads and runs.
std::string installFolderFor(const AgentAccount& agents, FolderOrigin origin);

// The data folder: the account may list it and add files it then owns; no other user may even
// list it. config.json carries a list of its own.
std::string dataFolderFor(const AgentAccount& agents, FolderOrigin origin);

// config.json: administrators, SYSTEM and the account read and write it, and the account may
// replace it by renaming a new copy over it; no one else may read it.
std::string configFileFor(const AgentAccount& agents);

// A chunk folder, on any drive: the account and administrators only, set on the folder itself
// (never inherited from a drive root), and everything inside is the account's whoever made it.
std::string chunkFolderFor(const AgentAccount& agents);

// What a folder's list passes down, for what stood inside before the list was set (an earlier
// installation's entries, files an earlier account made): sub-folders and files get these, owned
// by Administrators, with their entries marked inherited so that a later hand-over reaches them
// again. Each is given to the account outright, as what it made there would be.
struct ContentLists {
    std::string folders;
    std::string files;
};
ContentLists installFolderContentsFor(const AgentAccount& agents);
ContentLists dataFolderContentsFor(const AgentAccount& agents);
ContentLists chunkFolderContentsFor(const AgentAccount& agents);

}  // namespace quelvar::access
