#include "service/SrvProcessaZip.h"

#include "common/ArquivoInstrucoes.h"
#include "common/Error.h"
#include "common/ZipArchive.h"
#include "common/platform/Separadores.h"
#include "service/FileSearch.h"
#include "service/ContextoTarefa.h"

#include <algorithm>
#include <exception>

namespace lumbra {

namespace {

std::string ComSeparador(std::string pasta) {
    if (pasta.empty() || pasta.back() != SeparadorPasta()) pasta += SeparadorPasta();
    return pasta;
}

// What the run has done so far, for the closing log line and the cycle's limit.
struct Execucao {
    int descompactados = 0;  // archives extracted in this run
    std::uint64_t orcamento = 0;  // bytes the run may still write
    bool interrompida = false;
};

void DescompactaRegistro(const ContextoTarefa& svc, ZipArchive& zip, const RegistroUnzip& registro, std::string& d,
                         Execucao& execucao) {
    std::string s = registro.Origem();
    d = registro.Destino();
    const std::string a = registro.ApagaZip();
    // An empty field would search, or extract into, whatever the current folder is.
    if (s.empty()) throw Error("Pasta de origem não informada");
    if (d.empty()) throw Error("Pasta de destino não informada");
    if (svc.pastasAusentes.Avisa(registro.Linha(), PastaExiste(s)))
        svc.doSaveLog("Pasta de origem " + s + " do registro unzip não existe; nenhum arquivo ZIP dela será descompactado "
                      "até que ela seja criada ou o registro corrigido");
    s = ComSeparador(s) + "*.ZIP";
    d = ComSeparador(d);

    for (const std::string& resto : ZipArchive::RemoveRestos(d))
        svc.doSaveLog("Pasta temporária deixada por uma descompactação interrompida removida: " + d + resto);

    std::vector<std::string> z = svc.FindFile(s);
    int extraidos = 0;
    for (const std::string& entrada : z) {
        if (svc.ParadaPedida()) {
            execucao.interrompida = true;
            break;
        }
        const std::string path = CaminhoDaEntrada(entrada);
        bool naoAbriu = false;
        // Each archive in its own scope: one that fails is reported and tried again at the next
        // cycle, and never holds back the archives after it.
        try {
            if (zip.OpenZip(path) != 1) {
                naoAbriu = true;
                throw Error(zip.LastErrorText());
            }
            // A failed extraction leaves the destination as it was; the archive is neither recorded
            // nor deleted, so it is tried again at the next cycle.
            int c = zip.Unzip(d, execucao.orcamento);
            zip.CloseZip();
            if (c == kUnzipAdiado) {
                svc.doSaveLog(zip.LastErrorText());
                continue;
            }
            if (c == kUnzipInterrompido) {
                svc.doSaveLog(zip.LastErrorText());
                execucao.interrompida = true;
                break;
            }
            if (c < 0) throw Error(zip.LastErrorText());
            execucao.orcamento -= std::min(execucao.orcamento, zip.BytesExtraidos());
            ++extraidos;
            ++execucao.descompactados;
            svc.avisosDiarios.Esquece(entrada);
            svc.pArqProcessados.Add(entrada);
            // Noted at once, as a file sent is: a kill before the list is saved must not have the
            // next start extract it again beside what it already wrote.
            svc.AnotaEnviado(entrada);
            svc.doSaveLog("Arquivo " + path + " continha " + std::to_string(c) + " arquivos que foram descompactados em " + d);
            if ((a == "S" || a == "s") && svc.apaga(path)) svc.doSaveLog("Arquivo ZIP apagado com sucesso");
        } catch (const std::exception& e) {
            zip.CloseZip();
            // The same failure of the same archive is told once a day.
            if (!svc.avisosDiarios.Avisa(entrada, e.what(), svc.agora())) continue;
            if (naoAbriu) svc.doSaveLog(e.what());
            svc.InformaLogDtc("E", "erro unzip " + d, e.what());
            svc.doSaveLog(std::string("ProcessaZip: ") + e.what());
        }
    }
    if (extraidos > 0) svc.InformaLogDtc("9", "sucesso unzip " + d, "");
}

}  // namespace

void ProcessaZip(const ContextoTarefa& svc) { ProcessaZip(svc, LimitesProcessaZip{}); }

void ProcessaZip(const ContextoTarefa& svc, const LimitesProcessaZip& limites) {
    ZipArchive zip(limites.arquivo, [&svc] { return svc.ParadaPedida(); });
    std::vector<RegistroUnzip> records = svc.CarregaInstrucoes<RegistroUnzip>();
    Execucao execucao;
    execucao.orcamento = limites.bytesPorCiclo;
    for (const RegistroUnzip& record : records) {
        if (execucao.interrompida) break;
        std::string d;
        try {
            DescompactaRegistro(svc, zip, record, d, execucao);
        } catch (const std::exception& e) {
            svc.InformaLogDtc("E", "erro unzip " + d, e.what());
            svc.doSaveLog(std::string("ProcessaZip: ") + e.what());
        }
    }
    if (execucao.interrompida) svc.doSaveLog("ProcessaZip: interrompido por um pedido de parada; o restante fica para o próximo início");
    if (execucao.descompactados != 0) svc.doSaveLog(std::to_string(execucao.descompactados) + " arquivos descompactados");
}

}  // namespace lumbra
