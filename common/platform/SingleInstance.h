#pragma once
// One copy of a program per computer: a system-wide named lock, held for the life of the object.
// Linux: flock on a lock file under /run/lock (the system's temporary folder when that does not
// exist); Windows: a named mutex in the global namespace. The lock goes away with the process,
// also when it ends abnormally, so a crash never leaves the program locked out.

#include <memory>
#include <string>

namespace lumbra {

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
};

// The lock named `nome` (letters, digits, '-' and '_'), or null when another process holds it.
// Throws Error when the lock cannot be created at all.
std::unique_ptr<SingleInstance> AdquireInstanciaUnica(const std::string& nome);

}  // namespace lumbra
