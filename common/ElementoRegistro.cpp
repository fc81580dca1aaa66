#include "common/ElementoRegistro.h"

#include "common/Error.h"

namespace lumbra {

const std::string& Elemento(const std::vector<std::string>& elements, std::size_t index) {
    if (index >= elements.size()) throw Error("Índice da lista fora dos limites (" + std::to_string(index) + ")");
    return elements[index];
}

}  // namespace lumbra
