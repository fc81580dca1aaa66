#pragma once
// The root certificates of ICP-Brasil, to which the national environment's servers chain and which
// the systems' own authority lists lack; carried inside the program (packaging/icp-brasil), so
// that nothing beside it can go missing or be swapped.

#include <string>

namespace lumbra {

// PEM text of every root; empty only in a build without them.
const std::string& AutoridadesIcpBrasil();

}  // namespace lumbra
