#include "service/DetalheEnvio.h"

namespace lumbra {

namespace {

std::string LinhaDosOmitidos(std::size_t omitidos) {
    return "... e mais " + std::to_string(omitidos) +
           " arquivos (cada arquivo enviado fica registrado no servidor e no log diário)\r\n";
}

}  // namespace

std::string DetalheDoEnvio(const std::vector<std::string_view>& entradas, std::size_t limite) {
    std::size_t total = 0;
    for (std::string_view entrada : entradas) total += entrada.size() + 2;
    std::string texto;
    if (total <= limite) {
        texto.reserve(total);
        for (std::string_view entrada : entradas) (texto += entrada) += "\r\n";
        return texto;
    }
    // The closing line's length depends on the count it tells; the longest it can be is kept free.
    const std::size_t reserva = LinhaDosOmitidos(entradas.size()).size();
    const std::size_t espaco = limite > reserva ? limite - reserva : 0;
    std::size_t cabem = 0;
    for (std::size_t usado = 0; cabem < entradas.size() && usado + entradas[cabem].size() + 2 <= espaco; ++cabem)
        usado += entradas[cabem].size() + 2;
    for (std::size_t i = 0; i < cabem; ++i) (texto += entradas[i]) += "\r\n";
    texto += LinhaDosOmitidos(entradas.size() - cabem);
    return texto;
}

}  // namespace lumbra
