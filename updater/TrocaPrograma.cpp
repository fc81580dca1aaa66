/*
 * Decides whether a published version is newer, puts the new program in place of the installed one
 * and can take it back. TrocaPrograma keeps a copy of the old program, and RestauraPrograma uses
 * its result to choose between bringing that copy back and leaving no program. The state of an
 * update under way is turned into three text lines and read back strictly.
 */
#include "updater/TrocaPrograma.h"

#include "common/Error.h"
#include "common/ProgramFiles.h"
#include "common/VersaoArquivo.h"

#include <exception>

namespace lumbra {

bool VersaoMaisNova(std::string_view publicada, std::string_view instalada) {
    const std::optional<PartesVersao> nova = PartesDaVersao(publicada);
    if (!nova) return false;
    const std::optional<PartesVersao> atual = PartesDaVersao(instalada);
    // An installed version that gives no parts counts as older, so any readable published one
    // replaces it; equal versions do not.
    return !atual || *nova > *atual;
}

bool VersaoSoDigitos(std::string_view versao) {
    if (versao.empty()) return false;
    for (char c : versao)
        if (c < '0' || c > '9') return false;
    return true;
}

CaminhosPrograma CaminhosNaPasta(const std::filesystem::path& pasta) {
    return {pasta / kProgramaServico, pasta / kProgramaServicoNovo, pasta / kProgramaServicoAnterior};
}

ResultadoTroca TrocaPrograma(ArquivosPrograma& arquivos, const CaminhosPrograma& caminhos,
                             const std::function<void(const std::string&)>& log) {
    ResultadoTroca resultado;
    try {
        resultado.haviaPrograma = arquivos.Existe(caminhos.programa);
        // Copied, not renamed: the installed program stays in its place until Renomeia replaces
        // it, so a failure before that leaves it as it was.
        if (resultado.haviaPrograma) arquivos.CopiaPrograma(caminhos.programa, caminhos.anterior);
        arquivos.Renomeia(caminhos.novo, caminhos.programa);
        resultado.trocado = true;
    } catch (const std::exception& e) {
        log("] Erro na atualizacao de lumbra.exe");
        log(std::string("] ") + e.what());
        try {
            // The new file is dropped after a failure. An error here is only logged, so the caller
            // still receives the result, with trocado false.
            arquivos.Remove(caminhos.novo);
        } catch (const std::exception& erroRemocao) {
            log(std::string("] ") + erroRemocao.what());
        }
    }
    return resultado;
}

namespace {

constexpr const char* kEtapaTroca = "troca";
constexpr const char* kEtapaVolta = "volta";

}  // namespace

std::vector<std::string> LinhasDoEstado(const EstadoTroca& estado) {
    return {estado.etapa == EstadoTroca::Etapa::Volta ? kEtapaVolta : kEtapaTroca, estado.versao,
            estado.haviaPrograma ? "1" : "0"};
}

EstadoTroca EstadoDasLinhas(const std::vector<std::string>& linhas) {
    // The count is checked first, since the other tests index the lines. {"troca", "1001", "1"}
    // passes and gives Etapa::Troca, version 1001 and haviaPrograma true; an empty version or an
    // extra line throws.
    if (linhas.size() != 3 || (linhas[0] != kEtapaTroca && linhas[0] != kEtapaVolta) || !VersaoSoDigitos(linhas[1]) ||
        (linhas[2] != "0" && linhas[2] != "1"))
        throw Error("O arquivo da atualização em andamento não tem o conteúdo esperado");
    EstadoTroca estado;
    estado.etapa = linhas[0] == kEtapaVolta ? EstadoTroca::Etapa::Volta : EstadoTroca::Etapa::Troca;
    estado.versao = linhas[1];
    estado.haviaPrograma = linhas[2] == "1";
    return estado;
}

void RestauraPrograma(ArquivosPrograma& arquivos, const CaminhosPrograma& caminhos, const ResultadoTroca& troca) {
    arquivos.Remove(caminhos.novo);
    if (troca.haviaPrograma) {
        // A copy leaves `anterior` where it is, so the restore can be repeated if it fails.
        arquivos.CopiaPrograma(caminhos.anterior, caminhos.programa);
    } else {
        arquivos.Remove(caminhos.programa);
    }
}

}  // namespace lumbra
