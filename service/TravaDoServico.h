#pragma once
// The name of the lock that lets one copy of the service run per program folder: a second copy
// (a terminal run beside the running service) would send every new file again.

#include <string>

namespace lumbra {

// "LMSvc-" and 32 hex digits of a hash of the folder, without regard to case (as file names are
// matched everywhere) and to a trailing separator: the same folder always gives the same name.
std::string NomeDaTravaDoServico(const std::string& pastaDoPrograma);

}  // namespace lumbra
