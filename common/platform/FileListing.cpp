#include "common/platform/FileListing.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace lumbra {

std::vector<ItemPasta> PastaAberta::Lista() const {
    std::vector<ItemPasta> items;
    Lista(items);
    return items;
}

std::vector<ItemPasta> ListaPasta(const std::string& folder) { return PastaAberta(folder).Lista(); }

void OrdenaPorNome(std::vector<ItemPasta>& items) {
    const std::size_t n = items.size();
    if (n < 2) return;
    // What every name shares with the first is what they all share.
    const std::string& primeiro = items[0].nome;
    std::size_t comum = primeiro.size();
    for (std::size_t i = 1; i < n && comum > 0; ++i) {
        const std::string& nome = items[i].nome;
        const std::size_t limite = std::min(comum, nome.size());
        std::size_t k = 0;
        while (k < limite && nome[k] == primeiro[k]) ++k;
        comum = k;
    }
    // The eight bytes after it, the first the most significant; a shorter name is padded with
    // zero bytes, which no name holds, so it still comes before the longer names it begins.
    struct Chave {
        std::uint64_t bytes;
        std::uint32_t indice;
    };
    std::vector<Chave> chaves(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& nome = items[i].nome;
        unsigned char oito[8] = {};
        if (nome.size() > comum) std::memcpy(oito, nome.data() + comum, std::min<std::size_t>(8, nome.size() - comum));
        std::uint64_t bytes = 0;
        for (unsigned char b : oito) bytes = (bytes << 8) | b;
        chaves[i] = {bytes, static_cast<std::uint32_t>(i)};
    }
    std::sort(chaves.begin(), chaves.end(), [&](const Chave& a, const Chave& b) {
        if (a.bytes != b.bytes) return a.bytes < b.bytes;
        const std::string& x = items[a.indice].nome;
        const std::string& y = items[b.indice].nome;
        const std::size_t depois = comum + 8;
        return std::string_view(x).substr(std::min(depois, x.size())) < std::string_view(y).substr(std::min(depois, y.size()));
    });
    std::vector<ItemPasta> ordenados;
    ordenados.reserve(n);
    for (const Chave& c : chaves) ordenados.push_back(std::move(items[c.indice]));
    items.swap(ordenados);
}

}  // namespace lumbra
