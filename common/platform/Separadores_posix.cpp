#include "common/platform/Separadores.h"

namespace lumbra {

char SeparadorPasta() { return '/'; }

bool EhSeparadorPasta(char c) { return c == '/'; }

std::size_t InicioDoNome(std::string_view path) {
    const std::size_t barra = path.rfind('/');
    return barra == std::string_view::npos ? 0 : barra + 1;
}

bool CaixaDistingueNomes() { return true; }

}  // namespace lumbra
