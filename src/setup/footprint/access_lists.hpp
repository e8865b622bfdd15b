// The owners and access lists the program gives, in SDDL. Every one names Administrators as owner
// and is protected ("D:P"): nothing is inherited from the folder above, so neither the drive
// root's grant to Authenticated Users nor a list a user prepared survives. Their effect on an
// ordinary user's token is checked with AccessCheck in the Windows unit tests.
//
// The well-known accounts they name, by their SDDL aliases:
//   BA  BUILTIN\Administrators  S-1-5-32-544  (elevated administrators; owner of everything)
//   SY  NT AUTHORITY\SYSTEM      S-1-5-18
//   BU  BUILTIN\Users           S-1-5-32-545  (every local account, administrators too)
// and the rights: FA is FILE_ALL_ACCESS; the others are masks spelt out where they are used.
#pragma once

namespace quelvar::access {

// A program that runs elevated (the agent programs, the setup copy): administrators and SYSTEM
// change it, users only read and run it (0x1200a9: read, execute, attributes, read control).
inline constexpr const char* kProgram = "O:BAG:SYD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)";

// The install and data folders. The agent runs as an ordinary user and writes its log, settings
// and chunks inside, so what is created inside inherits Modify for Users (0x1301bf, inherit-only,
// the grant of the install's design). On the folder itself users may only list it and add files
// and folders (0x1200af): no DELETE, so they can neither rename it away nor put another in its
// place, and no WRITE_DAC. A deny entry would not do: administrators are Users too.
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

}  // namespace quelvar::access
