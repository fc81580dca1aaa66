/*
 * Turns the lines of the instruction file into typed records and back into text. Each line is
 * sorted by its leading "|" and its kind, and a record keeps its line beside the elements split
 * from it. Writing back uses that kept line and never joins the elements again. The Monta
 * functions compose a line and hand it to the same constructor, so a built record is split just
 * like a read one.
 */
#include "common/ArquivoInstrucoes.h"

#include "common/ElementoRegistro.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/TextCodec.h"

#include <filesystem>
#include <system_error>

namespace lumbra {

namespace {

bool EhBranco(char c) {
    const auto codigo = static_cast<unsigned char>(c);
    return codigo >= 1 && codigo <= 32;
}

// A field as it must stand in a line to be split back into the same text.
std::string CampoDaLinha(const std::string& campo) {
    if (campo.find_first_of("\r\n") != std::string::npos)
        throw Error("Um campo de LMPub.dat não pode conter quebra de linha");
    // A quote matters only at the front: a"b stays as it is, while a b"c has a blank and becomes
    // "a b""c", the inner quote doubled.
    bool aspas = !campo.empty() && campo.front() == '"';
    for (char c : campo) aspas = aspas || c == '|' || EhBranco(c);
    if (!aspas) return campo;
    std::string citado = "\"";
    for (char c : campo) {
        citado += c;
        if (c == '"') citado += '"';
    }
    return citado + "\"";
}

LinhaInstrucao Classifica(const std::string& texto) {
    if (texto.empty() || texto.front() != '|') return ComentarioInstrucao{texto};
    RegistroInstrucao registro(texto);
    // The kind is matched with case, so "|CFG|..." passes every test and stays a plain record.
    if (registro.DoTipo(RegistroCfg::kTipo)) return RegistroCfg(std::move(registro));
    if (registro.DoTipo(RegistroPublicar::kTipo)) return RegistroPublicar(std::move(registro));
    if (registro.DoTipo(RegistroUnzip::kTipo)) return RegistroUnzip(std::move(registro));
    if (registro.DoTipo(RegistroImap::kTipo)) return RegistroImap(std::move(registro));
    return registro;
}

}  // namespace

// linha_ is declared before elementos_ and so is filled first; the split must read the member,
// because the parameter has been moved from.
RegistroInstrucao::RegistroInstrucao(std::string linha) : linha_(std::move(linha)), elementos_(DivideInstrucao(linha_)) {}

bool RegistroInstrucao::DoTipo(std::string_view tipo) const { return elementos_.size() > 1 && elementos_[1] == tipo; }

// The qualifier reaches the free function, which this member's own name would otherwise hide.
const std::string& RegistroInstrucao::Elemento(std::size_t indice) const { return lumbra::Elemento(elementos_, indice); }

RegistroCfg RegistroCfg::Monta(std::string_view chave, const std::string& valor) {
    return RegistroCfg("|cfg|" + std::string(chave) + "|" + valor + "|");
}

RegistroPublicar RegistroPublicar::Monta(const std::string& cnpj, const std::string& pasta, const std::string& acao) {
    return RegistroPublicar("|publicar|" + cnpj + "|\"" + pasta + "\"|" + acao + "|");
}

void RegistroImap::Le(CamposImap& campos) const {
    std::size_t indice = 2;
    for (const CampoImap& campo : kCamposImap) {
        // A missing required field goes to Elemento on purpose, which throws. A missing optional
        // one is cleared, so a reused `campos` keeps no value from an earlier record.
        if (campo.exigido || Tem(indice)) campos.*campo.membro = Elemento(indice);
        else (campos.*campo.membro).clear();
        ++indice;
    }
}

RegistroImap RegistroImap::Monta(const CamposImap& campos) {
    std::string linha = "|imapserver|";
    for (const CampoImap& campo : kCamposImap) linha += CampoDaLinha(campos.*campo.membro) + "|";
    return RegistroImap(std::move(linha));
}

const std::string& TextoDaLinha(const LinhaInstrucao& linha) {
    if (const auto* comentario = std::get_if<ComentarioInstrucao>(&linha)) return comentario->texto;
    // Never null here, since the comment case has returned above.
    return RegistroDaLinha(linha)->Linha();
}

const RegistroInstrucao* RegistroDaLinha(const LinhaInstrucao& linha) {
    return std::visit(
        [](const auto& l) -> const RegistroInstrucao* {
            // std::get_if for the base would find only plain records; the test by base class also
            // accepts the derived kinds.
            if constexpr (std::is_base_of_v<RegistroInstrucao, std::decay_t<decltype(l)>>) return &l;
            else return nullptr;
        },
        linha);
}

ArquivoInstrucoes::ArquivoInstrucoes(const std::vector<std::string>& linhas) {
    linhas_.reserve(linhas.size());
    for (const std::string& texto : linhas) linhas_.push_back(Classifica(texto));
}

std::optional<ArquivoInstrucoes> ArquivoInstrucoes::Le(const std::string& pasta) {
    const std::filesystem::path arquivo = ResolveNoCase(pasta, kArquivoInstrucoes);
    std::error_code ec;
    // Only a file that is surely absent gives none; any other status failure goes on to the read,
    // which reports it.
    if (std::filesystem::status(arquivo, ec).type() == std::filesystem::file_type::not_found) return std::nullopt;
    return ArquivoInstrucoes(ReadTextLines(arquivo));
}

std::vector<std::string> ArquivoInstrucoes::Texto() const {
    std::vector<std::string> texto;
    texto.reserve(linhas_.size());
    for (const LinhaInstrucao& linha : linhas_) texto.push_back(TextoDaLinha(linha));
    return texto;
}

std::string ArquivoInstrucoes::Codifica() const {
    const std::vector<std::string> texto = Texto();
    // One encoding is chosen from all lines together, so a single line can change it for the whole
    // file.
    return EncodeLines(texto, ChooseEncoding(texto));
}

std::optional<ArquivoInstrucoes> LeArquivoInstrucoes(const std::string& pasta,
                                                     const std::function<void(const std::string&)>& logMissing) {
    std::optional<ArquivoInstrucoes> arquivo = ArquivoInstrucoes::Le(pasta);
    if (!arquivo && logMissing)
        logMissing("Arquivo " + pasta + kArquivoInstrucoes + " não foi encontrado, leitura cancelada");
    return arquivo;
}

}  // namespace lumbra
