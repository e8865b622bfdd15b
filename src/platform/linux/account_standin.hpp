// The native stand-ins for the account the program runs as and for whoever started it: tests
// play a SYSTEM install with nobody logged on, and read what the program printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quelvar::platform::native {

// Until the object ends, the program runs as `sid` and finds a desktop user or not.
class ScopedAccount {
  public:
    ScopedAccount(std::string sid, bool desktopUserPresent);
    ~ScopedAccount();
    ScopedAccount(const ScopedAccount&) = delete;
    ScopedAccount& operator=(const ScopedAccount&) = delete;

  private:
    std::optional<std::string> previousSid_;
    bool previousPresent_;
};

// Until the object ends, the desktop of the session belongs to `sid` (otherwise to the account
// the program runs as, while a desktop user is present).
class ScopedDesktopUser {
  public:
    explicit ScopedDesktopUser(std::string sid);
    ~ScopedDesktopUser();
    ScopedDesktopUser(const ScopedDesktopUser&) = delete;
    ScopedDesktopUser& operator=(const ScopedDesktopUser&) = delete;

  private:
    std::optional<std::string> previous_;
};

// Until the object ends, the registry named `name` under HKEY_USERS (a SID, or the name a hive
// was loaded under) is loaded or not, and a SID's profile folder is `profileFolder`. Otherwise a
// SID's registry counts as loaded, and no other name's.
class ScopedUserRegistry {
  public:
    ScopedUserRegistry(std::string name, bool loaded, std::string profileFolder = {});
    ~ScopedUserRegistry();
    ScopedUserRegistry(const ScopedUserRegistry&) = delete;
    ScopedUserRegistry& operator=(const ScopedUserRegistry&) = delete;

  private:
    std::string name_;
};

// Until the object ends, the lines written with writeOutputLine are kept here instead of going
// to standard output; `connected` is what connectParentOutput answers meanwhile.
class ScopedOutputCapture {
  public:
    explicit ScopedOutputCapture(bool connected = true);
    ~ScopedOutputCapture();
    ScopedOutputCapture(const ScopedOutputCapture&) = delete;
    ScopedOutputCapture& operator=(const ScopedOutputCapture&) = delete;

    std::vector<std::string> lines() const;
};

}  // namespace quelvar::platform::native
