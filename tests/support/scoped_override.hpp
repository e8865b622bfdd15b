// Keeps a process-wide value as it was and puts it back when the guard ends, however the test
// ends: the replaceable slots (runHidden, killResiduals, downloadExe, signerOf, configPath) and
// the layout. While the guard lives, the test sets the value as it likes.
#pragma once

#include <utility>

#include "setup/layout/layout.hpp"

namespace quelvar::test {

template <typename T>
class ScopedOverride {
  public:
    explicit ScopedOverride(T& slot) : slot_(slot), saved_(slot) {}
    ScopedOverride(T& slot, T replacement) : ScopedOverride(slot) {
        slot_ = std::move(replacement);
    }
    ~ScopedOverride() { slot_ = std::move(saved_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

  private:
    T& slot_;
    T saved_;
};

// The whole layout, put back when the test ends.
class ScopedLayout : public ScopedOverride<Layout> {
  public:
    ScopedLayout() : ScopedOverride(layout()) {}
};

}  // namespace quelvar::test
