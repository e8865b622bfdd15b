// Error values that cross every boundary of the program: a readable text and, optionally,
// the error it wraps. Nothing in the program throws for an expected failure.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quelvar {

class Error {
  public:
    explicit Error(std::string text) : text_(std::move(text)) {}
    // An error that adds context to a cause; its text is the full wrapped text.
    Error(std::string text, Error cause)
        : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    const std::string& text() const { return text_; }
    const Error* cause() const { return cause_.get(); }

    // Errors are told apart by what they say.
    bool operator==(const Error& other) const { return text_ == other.text_; }

  private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

// The outcome of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

// An error that may be absent, as failure results carry it ("<nil>" when absent).
using MaybeError = std::optional<Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

inline MaybeError errorOf(const Status& status) {
    if (status)
        return std::nullopt;
    return status.error();
}

}  // namespace quelvar
