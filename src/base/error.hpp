// Error values that cross every boundary of the program: a readable text and, optionally,
// the error it wraps. Nothing in the program throws for an expected failure.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quelvar {

// What kind of failure an error is, where the code that met it knew: a management tool reads it
// from the exit status to tell a failure worth retrying from one that needs a person.
enum class FailureClass {
    kUnclassified,  // none of the others: the log says why
    kUnreachable,   // the network or the service did not answer, or answered with its own fault
    kRefused,       // the service refused the account, or the machine is another account's
    kBusy,          // another operation holds the machine, or a program holds a file in use
    kInvalidInput,  // the command line or the answers file cannot be used
    kDiskFull,      // a disk had no room left for what had to be written
    kBadSignature,  // a program fetched failed the signature check
};

class Error {
  public:
    explicit Error(std::string text) : text_(std::move(text)) {}
    // An error that adds context to a cause; its text is the full wrapped text.
    Error(std::string text, Error cause)
        : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    const std::string& text() const { return text_; }
    const Error* cause() const { return cause_.get(); }

    // The same error, of the given kind.
    Error classified(FailureClass kind) && {
        kind_ = kind;
        return std::move(*this);
    }
    // The kind given to this error or, when none was, to the nearest cause that has one: wrapping
    // an error in context keeps its kind.
    FailureClass kind() const {
        for (const Error* e = this; e != nullptr; e = e->cause()) {
            if (e->kind_ != FailureClass::kUnclassified)
                return e->kind_;
        }
        return FailureClass::kUnclassified;
    }

    // Errors are told apart by what they say.
    bool operator==(const Error& other) const { return text_ == other.text_; }

  private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
    FailureClass kind_ = FailureClass::kUnclassified;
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
