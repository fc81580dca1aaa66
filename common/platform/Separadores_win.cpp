#include "common/platform/Separadores.h"

namespace lumbra {

char SeparadorPasta() { return '\\'; }

bool EhSeparadorPasta(char c) { return c == '\\' || c == '/'; }

std::size_t InicioDoNome(std::string_view path) {
    const std::size_t fim = path.find_last_of("\\/:");
    return fim == std::string_view::npos ? 0 : fim + 1;
}

bool CaixaDistingueNomes() { return false; }

}  // namespace lumbra
