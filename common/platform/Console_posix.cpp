// A terminal takes the programs' UTF-8 as it stands: nothing to change.

#include "common/platform/Console.h"

namespace lumbra {

struct ConsoleDoPrograma::Impl {};

ConsoleDoPrograma::ConsoleDoPrograma(bool) {}

ConsoleDoPrograma::~ConsoleDoPrograma() = default;

}  // namespace lumbra
