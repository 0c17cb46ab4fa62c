#pragma once
// Failures are values: a chain of messages, outermost context first, down to the
// root cause. Each layer that a failure leaves adds what it was doing in front.

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fw {

class Error {
 public:
  explicit Error(std::string root_cause) { messages_.push_back(std::move(root_cause)); }

  // Returns this error with `outer` put in front of the chain.
  [[nodiscard]] Error context(std::string outer) && {
    messages_.insert(messages_.begin(), std::move(outer));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // Outermost first; never empty.
  const std::vector<std::string>& chain() const { return messages_; }

  // The messages joined by ": ", the form shown to people.
  std::string one_line() const {
    std::string line;
    for (const auto& message : messages_) {
      if (!line.empty()) line += ": ";
      line += message;
    }
    return line;
  }

  // The chain for developers' eyes: Error { chain: ["outer", "cause"] }.
  std::string debug() const {
    std::string out = "Error { chain: [";
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (i) out += ", ";
      out += '"';
      for (char c : messages_[i]) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
    return out + "] }";
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> messages_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// An operating-system error in the form "No such file or directory (os error 2)".
inline Error os_error(const std::error_code& code) {
  return Error(code.message() + " (os error " + std::to_string(code.value()) + ")");
}
inline Error os_error(int errno_value) { return os_error(std::error_code(errno_value, std::generic_category())); }

// Wraps the error of `result`, if any, in the context `outer`.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
  if (!result) return std::unexpected(std::move(result.error()).context(std::move(outer)));
  return result;
}

}  // namespace fw
