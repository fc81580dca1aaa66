#include "service/EstadoDFe.h"

#include "common/AssinaturaVersao.h"
#include "common/FileNames.h"
#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace lumbra {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::int64_t Segundos(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point Instante(std::int64_t segundos) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(segundos));
}

// The documents are kept in base64, byte for byte, whatever their encoding.
std::string DeBase64(const std::string& texto) {
    auto bytes = DecodificaBase64Livre(texto);
    if (!bytes) throw std::invalid_argument("base64");
    return *bytes;
}

}  // namespace

fs::path ArquivoEstadoDFe(const std::string& pastaPrograma, const std::string& cnpj, const std::string& sigla) {
    return ResolveNoCase(ResolveNoCase(fs::path(pastaPrograma), kPastaEstadoDFe), cnpj + "-" + sigla + ".json");
}

EstadoDFe LeEstadoDFe(const fs::path& arquivo) {
    EstadoDFe e;
    std::error_code ec;
    if (!fs::exists(arquivo, ec)) return e;
    try {
        const json j = json::parse(ReadFileBytes(arquivo));
        e.ultNsu = j.at("ultNSU").get<std::string>();
        e.maxNsu = j.value("maxNSU", "");
        e.proximaConsulta = Instante(j.value("proximaConsulta", std::int64_t{0}));
        e.ultimaConsulta = Instante(j.value("ultimaConsulta", std::int64_t{0}));
        e.ultimoResultado = j.value("ultimoResultado", "");
        for (const json& d : j.value("pendentes", json::array()))
            e.pendentes.push_back({d.at("NSU").get<std::string>(), d.at("schema").get<std::string>(), d.at("nome").get<std::string>(),
                                   DeBase64(d.at("xml").get<std::string>())});
    } catch (const std::exception&) {
        throw Error("O estado da distribuição em " + arquivo.string() + " está danificado");
    }
    if (e.ultNsu.size() != 15 || e.ultNsu.find_first_not_of("0123456789") != std::string::npos)
        throw Error("O estado da distribuição em " + arquivo.string() + " tem um NSU inválido");
    return e;
}

void GravaEstadoDFe(const fs::path& arquivo, const EstadoDFe& e) {
    json pendentes = json::array();
    for (const DocumentoRecebido& d : e.pendentes) pendentes.push_back({{"NSU", d.nsu}, {"schema", d.schema}, {"nome", d.nome}, {"xml", CodificaBase64(d.xml)}});
    const json j{{"ultNSU", e.ultNsu},
                 {"maxNSU", e.maxNsu},
                 {"proximaConsulta", Segundos(e.proximaConsulta)},
                 {"ultimaConsulta", Segundos(e.ultimaConsulta)},
                 {"ultimoResultado", e.ultimoResultado},
                 {"pendentes", std::move(pendentes)}};
    std::error_code ec;
    fs::create_directories(arquivo.parent_path(), ec);
    if (ec) throw Error("Não foi possível criar a pasta " + arquivo.parent_path().string() + ": " + ec.message());
    WriteBytesAtomic(arquivo, j.dump());
}

}  // namespace lumbra
