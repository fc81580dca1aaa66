#include "service/AvisoDiario.h"

#include "service/FileSearch.h"

namespace lumbra {

bool AvisoDiario::Avisa(const std::string& chave, const std::string& texto, std::chrono::system_clock::time_point agora) {
    // Day, month and year of the local date.
    std::string dia = DigitosDataHora(agora).substr(0, 8);
    auto [it, novo] = avisos_.try_emplace(chave, Aviso{texto, dia});
    if (novo) return true;
    if (it->second.texto == texto && it->second.dia == dia) return false;
    it->second = Aviso{texto, std::move(dia)};
    return true;
}

}  // namespace lumbra
