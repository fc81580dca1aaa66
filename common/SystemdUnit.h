#pragma once
// The systemd unit of a registered service (Linux): what the service manager writes into
// /etc/systemd/system as "<name>.service".

#include "common/platform/ServiceManager.h"

#include <string>

namespace lumbra {

// The unit's text. Throws Error for a program path that a unit cannot hold as it stands (not
// absolute, or with blanks, quotes, "\", "%", "$" or ";").
std::string UnidadeSystemd(const RegistroServico& registro);

}  // namespace lumbra
