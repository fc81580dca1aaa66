#pragma once
// Reading the fields of a split instruction line.

#include <cstddef>
#include <string>
#include <vector>

namespace lumbra {

// The element at `index`; a record that lacks it is an error of the task that reads it
// ("Índice da lista fora dos limites (N)").
const std::string& Elemento(const std::vector<std::string>& elements, std::size_t index);

}  // namespace lumbra
