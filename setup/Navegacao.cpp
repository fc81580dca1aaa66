#include "setup/Navegacao.h"

#include "common/Error.h"

namespace lumbra::setup {

std::size_t Navegacao::Indice(const PaginaAssistente* pagina) const {
    for (std::size_t i = 0; i < passos_.size(); ++i)
        if (passos_[i].pagina == pagina) return i;
    throw Error("Página fora da navegação do assistente");
}

bool Navegacao::Mostrada(std::size_t indice) const {
    const Passo& passo = passos_[indice];
    return !passo.mostrada || passo.mostrada();
}

const Navegacao::Passo& Navegacao::Do(const PaginaAssistente* pagina) const { return passos_[Indice(pagina)]; }

PaginaAssistente* Navegacao::Proxima(const PaginaAssistente* atual) const {
    for (std::size_t i = Indice(atual) + 1; i < passos_.size(); ++i)
        if (Mostrada(i)) return passos_[i].pagina;
    return nullptr;
}

PaginaAssistente* Navegacao::Anterior(const PaginaAssistente* atual) const {
    for (std::size_t i = Indice(atual); i-- > 0;)
        if (Mostrada(i)) return passos_[i].pagina;
    return nullptr;
}

}  // namespace lumbra::setup
