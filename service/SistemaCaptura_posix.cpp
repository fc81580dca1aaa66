#include "service/SistemaCaptura.h"

#include <cstdio>

namespace lumbra {

void RelataAoSistema(const std::string& mensagem) { std::fprintf(stderr, "lumbra: %s\n", mensagem.c_str()); }

void PreparaExecucao() {}

}  // namespace lumbra
