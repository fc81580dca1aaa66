#include "service/FileSearch.h"

#include "common/Wildcard.h"
#include "common/ZipArchive.h"
#include "common/platform/FileListing.h"
#include "common/platform/HoraLocal.h"
#include "common/platform/Separadores.h"
#include "service/EntregaDFe.h"

#include <cstring>
#include <ctime>
#include <deque>

namespace lumbra {

std::string ArquivoEncontrado::Caminho() const { return CaminhoDaEntrada(entrada); }

namespace {

char* Escreve2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

// The digits of DigitosDataHora appended to `out`: the walk builds an entry per file.
void AcrescentaDigitos(std::string& out, std::chrono::system_clock::time_point instante) {
    const std::tm local = HoraLocal(instante).value_or(std::tm{});
    const int ano = local.tm_year + 1900;
    char digitos[6];
    out.append(digitos, Escreve2(Escreve2(digitos, local.tm_mday), local.tm_mon + 1));
    if (ano < 0 || ano > 9999) out += std::to_string(ano);
    else out.append(digitos, Escreve2(Escreve2(digitos, ano / 100), ano % 100));
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0) return;
    out.append(digitos, Escreve2(Escreve2(Escreve2(digitos, local.tm_hour), local.tm_min), local.tm_sec));
}

bool TemQuebraDeLinha(std::string_view text) {
    return std::memchr(text.data(), '\n', text.size()) || std::memchr(text.data(), '\r', text.size());
}

ArquivoEncontrado PastaRecusada(const std::string& pasta, ArquivoEncontrado::Recusa recusa) {
    ArquivoEncontrado marca;
    marca.entrada = pasta + "|";
    marca.recusa = recusa;
    return marca;
}

struct Busca {
    const Mascara& mascara;
    std::vector<ArquivoEncontrado>& out;
    const FiltroDaBusca& filtro;
    // One per depth, reused from folder to folder; a deque, so that going deeper never moves the
    // lists of the folders still being walked.
    std::deque<std::vector<ItemPasta>> listas;
};

void AcrescentaPasta(Busca& busca, const std::string& pasta, ArquivoEncontrado::Recusa recusa) {
    busca.out.push_back(PastaRecusada(pasta, recusa));
    if (busca.filtro) busca.filtro(busca.out, busca.out.size() - 1);
}

// The files of the open folder `d` (its path, ending in a separator), then its sub-folders.
void Percorre(const PastaAberta& pasta, const std::string& d, Busca& busca, std::size_t nivel) {
    if (busca.listas.size() <= nivel) busca.listas.resize(nivel + 1);
    std::vector<ItemPasta>& items = busca.listas[nivel];
    pasta.Lista(items);
    const Mascara& mascara = busca.mascara;
    std::vector<ArquivoEncontrado>& out = busca.out;
    const bool quebraNaPasta = TemQuebraDeLinha(d);
    const std::size_t inicio = out.size();
    for (const ItemPasta& item : items) {
        if (item.pasta || !mascara.Corresponde(item.nome)) continue;
        ArquivoEncontrado& file = out.emplace_back();
        file.entrada.reserve(d.size() + item.nome.size() + 16);
        file.entrada += d;
        file.entrada += item.nome;
        file.entrada += '|';
        AcrescentaDigitos(file.entrada, item.modificado);
        file.tamanho = item.tamanho;
        file.modificado = item.modificado;
        using R = ArquivoEncontrado::Recusa;
        file.recusa = item.link                                            ? R::Link
                      : (quebraNaPasta || TemQuebraDeLinha(item.nome))    ? R::QuebraDeLinha
                      : item.nomes > 1                                     ? R::VariosNomes
                                                                           : R::Nenhuma;
    }
    if (busca.filtro && out.size() > inicio) busca.filtro(out, inicio);
    for (const ItemPasta& item : items) {
        if (!item.pasta) continue;
        if (item.oculta || item.sistema) {
            if (!PastaDeTrabalhoZip(item.nome) && !PastaDeTrabalhoDFe(item.nome)) AcrescentaPasta(busca, d + item.nome, ArquivoEncontrado::Recusa::PastaOculta);
            continue;
        }
        PastaAberta sub = pasta.Subpasta(item.nome);
        if (sub.estado() == PastaAberta::Estado::Link) AcrescentaPasta(busca, d + item.nome, ArquivoEncontrado::Recusa::Link);
        else if (sub.estado() == PastaAberta::Estado::Aberta) Percorre(sub, d + item.nome + SeparadorPasta(), busca, nivel + 1);
    }
}

}  // namespace

std::string DigitosDataHora(std::chrono::system_clock::time_point instante) {
    std::string text;
    AcrescentaDigitos(text, instante);
    return text;
}

std::string CaminhoDaEntrada(std::string_view entrada) {
    std::size_t bar = entrada.rfind('|');
    return std::string(bar == std::string_view::npos ? entrada : entrada.substr(0, bar));
}

std::pair<std::string, std::string> DivideFilespec(std::string_view filespec) {
    const std::size_t nome = InicioDoNome(filespec);
    return {std::string(filespec.substr(0, nome)), std::string(filespec.substr(nome))};
}

void BuscaArquivos(const std::string& folder, const std::string& mask, std::vector<ArquivoEncontrado>& out,
                   const FiltroDaBusca& filtro) {
    std::string d = folder;
    if (d.empty() || d.back() != SeparadorPasta()) d += SeparadorPasta();
    const Mascara mascara(mask);
    Busca busca{mascara, out, filtro, {}};
    PastaAberta pasta(d);
    if (pasta.estado() == PastaAberta::Estado::Link)
        AcrescentaPasta(busca, d.size() > 1 ? d.substr(0, d.size() - 1) : d, ArquivoEncontrado::Recusa::Link);
    else Percorre(pasta, d, busca, 0);
}

bool TagExiste(const std::string& tag, const std::string& chave, const std::vector<std::string>& Texto) {
    std::string t;
    for (const std::string& line : Texto) t += line + "\r\n";
    const std::string o = "<" + tag, c = "</" + tag + ">", k = "<" + chave + ">";
    // Positions count from 1, 0 meaning "not found", as the slice below is defined on them.
    auto posicao = [&](const std::string& what) -> long long {
        std::size_t at = t.find(what);
        return at == std::string::npos ? 0 : static_cast<long long>(at) + 1;
    };
    long long p = posicao(o), q = posicao(c);
    long long start = p == 0 ? 1 : p;
    long long length = q + static_cast<long long>(c.size()) - p;
    if (length <= 0) return false;
    std::string slice = t.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
    return slice.find(k) != std::string::npos;
}

}  // namespace lumbra
