#include "Error.h"

#include <cstring>

namespace lumbra {

void ThrowSystemError(const std::string& operation, const std::string& subject, int errnum) {
    std::string message = operation;
    if (!subject.empty()) message += " " + subject;
    message += ": ";
    message += std::strerror(errnum);
    throw Error(message);
}

}  // namespace lumbra
