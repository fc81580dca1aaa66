#pragma once
// The one exception type of the product: a message text that reaches the activity log unchanged.

#include <stdexcept>
#include <string>

namespace lumbra {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Raises Error with "<operation> <subject>: <strerror(errnum)>".
[[noreturn]] void ThrowSystemError(const std::string& operation, const std::string& subject, int errnum);

}  // namespace lumbra
