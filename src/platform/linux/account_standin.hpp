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
