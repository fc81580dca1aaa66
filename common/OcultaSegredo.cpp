#include "common/OcultaSegredo.h"

namespace lumbra {

std::string OcultaSegredo(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    constexpr std::string_view kMarca = "****";
    for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + kMarca.size()))
        text.replace(pos, secret.size(), kMarca);
    return text;
}

}  // namespace lumbra
