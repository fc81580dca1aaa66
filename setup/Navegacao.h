#pragma once
// The wizard's navigation table: its pages in their order of use, whether each is shown, and what
// leaving a page forward does once its check passed. PROXIMO leads to the next page shown, VOLTAR
// to the previous one, so a page left out is skipped both ways.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace lumbra::setup {

class PaginaAssistente;

class Navegacao {
public:
    struct Passo {
        PaginaAssistente* pagina;
        std::function<bool()> mostrada;  // none: always shown
        std::function<void()> aoAvancar;  // none: nothing besides the move
    };

    Navegacao() = default;
    explicit Navegacao(std::vector<Passo> passos) : passos_(std::move(passos)) {}

    // The step of a page of the table.
    const Passo& Do(const PaginaAssistente* pagina) const;
    // The next (or previous) page shown; none at either end.
    PaginaAssistente* Proxima(const PaginaAssistente* atual) const;
    PaginaAssistente* Anterior(const PaginaAssistente* atual) const;

private:
    std::size_t Indice(const PaginaAssistente* pagina) const;
    bool Mostrada(std::size_t indice) const;

    std::vector<Passo> passos_;
};

}  // namespace lumbra::setup
