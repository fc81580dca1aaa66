#include "service/SrvPublicar.h"

#include "common/ArquivoInstrucoes.h"
#include "common/Conversao.h"
#include "common/DobraCaixa.h"
#include "common/ProgramFiles.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/platform/ArquivoLido.h"
#include "common/platform/FileListing.h"
#include "common/platform/Separadores.h"
#include "service/ContextoTarefa.h"
#include "service/DetalheEnvio.h"
#include "service/uPublicaArq.h"

#include <chrono>
#include <exception>
#include <unordered_set>
#include <vector>

namespace lumbra {

namespace {

// Releases the server connection however the run ends.
struct FechaAoSair {
    const ContextoTarefa& svc;
    ~FechaAoSair() { svc.LiberaConexao(); }
};

// Opens the connection if an event report closed it; false when the server does not answer.
bool GaranteConexao(const ContextoTarefa& svc) {
    if (!svc.DBMonitor.Connected()) {
        try {
            svc.DBMonitor.Connect();
        } catch (const std::exception& e) {
            svc.doSaveLog(e.what());
        }
    }
    return svc.DBMonitor.Connected();
}

long long TamanhoDoLote(const ContextoTarefa& svc, std::size_t disponiveis) {
    long long lote = StrToInt(svc.pSendFiles);
    return lote < static_cast<long long>(disponiveis) ? lote : static_cast<long long>(disponiveis);
}

// Still the version of the file that the search found? Another program may have written it again
// meanwhile; that content must be found and sent at the next cycle, never deleted or recorded.
bool Inalterado(const ArquivoEncontrado& file) {
    std::uint64_t tamanho = 0;
    std::chrono::system_clock::time_point modificado;
    return ConsultaArquivo(file.Caminho(), tamanho, modificado) && tamanho == file.tamanho &&
           modificado == file.modificado;
}

void RelataErro(const ContextoTarefa& svc, const std::exception& e) {
    svc.InformaLogDtc("E", "erro em PULICAR [" + svc.eventos.empresa.pCNPJ + "] " + svc.eventos.empresa.pPASTA, e.what());
    svc.doSaveLog(std::string("Erro na publicação: ") + e.what());
}

// Written so recently that another program may still be saving it? Such a file is left for the
// next cycle. A time far ahead of the clock (a file copied from a computer whose clock runs ahead)
// is no sign of a write under way, so it does not hold the file back for good.
bool Recente(const ArquivoEncontrado& file, std::chrono::system_clock::time_point agora, std::chrono::seconds idade) {
    return file.modificado > agora - idade && file.modificado < agora + idade;
}

// How a record's run ended: normally, or with the server out of reach, when nothing more is sent
// before the next cycle.
enum class FimRegistro { Normal, SemConexao };

constexpr const char* kAdiado = "Servidor de dados inacessivel; envio adiado para o proximo ciclo";

// The connection could not be opened (its error is already in the log): one event, and the run
// stops until the next cycle.
FimRegistro AdiaEnvio(const ContextoTarefa& svc) {
    svc.InformaLogDtc("E", "erro em PULICAR [" + svc.eventos.empresa.pCNPJ + "] " + svc.eventos.empresa.pPASTA, kAdiado);
    return FimRegistro::SemConexao;
}

// Sends the first n files, each in a transaction of its own; deletes and records each one only
// once its transaction is committed.
FimRegistro EnviaLote(const ContextoTarefa& svc, const std::vector<ArquivoEncontrado>& files, long long n, bool apagaEnviados,
                      std::vector<std::string>& enviados, std::unordered_set<std::string>& chavesEnviadas) {
    // Without autocommit the next transaction opens as the last one commits: a round trip less
    // per file than a START of its own.
    SemAutocommit transacoes(svc.DBMonitor);
    for (long long i = 0; i < n; ++i) {
        const ArquivoEncontrado& file = files[static_cast<std::size_t>(i)];
        if (!GaranteConexao(svc)) return AdiaEnvio(svc);
        std::string path = file.Caminho();
        ResultadoEnvio resultado = EnviaArquivo(svc, "", path, svc.eventos.empresa.pCNPJ);
        if (resultado == ResultadoEnvio::SemConexao) {
            // The failure is already logged and reported.
            svc.doSaveLog(kAdiado);
            return FimRegistro::SemConexao;
        }
        if (resultado != ResultadoEnvio::Enviado) continue;
        // Two records over one folder find its files twice: each is recorded once. Where the case
        // of a name's letters tells files apart, it also tells their entries apart.
        std::string chave = CaixaDistingueNomes() ? file.entrada : DobraCaixa(file.entrada);
        if (chavesEnviadas.count(chave)) continue;
        if (!Inalterado(file)) {
            svc.doSaveLog("Arquivo alterado durante o envio, sera enviado novamente: " + TextoVisivel(path));
            continue;
        }
        chavesEnviadas.insert(std::move(chave));
        enviados.push_back(file.entrada);
        if (apagaEnviados && !svc.apaga(path))
            svc.doSaveLog("StACAO configurado para apagar, porém nao foi possivel apagar " + TextoVisivel(path));
        svc.AnotaEnviado(file.entrada);
    }
    return FimRegistro::Normal;
}

FimRegistro PublicaRegistro(const ContextoTarefa& svc, const RegistroPublicar& registro, std::vector<std::string>& enviados,
                            std::unordered_set<std::string>& chavesEnviadas) {
    // The service's events, from here on, are about this company.
    EmpresaDosEventos& empresa = svc.eventos.empresa;
    empresa.pCNPJ = SoNumeros(registro.Cnpj());
    empresa.pPASTA = registro.Pasta();
    const std::string pStAcaoArq = registro.Acao();  // "1": each file sent is deleted
    const std::string pasta = DivideFilespec(empresa.pPASTA).first;
    if (svc.pastasAusentes.Avisa(registro.Linha(), PastaExiste(pasta)))
        svc.doSaveLog("Pasta " + pasta + " do registro publicar do CNPJ " + empresa.pCNPJ +
                      " não existe; nenhum arquivo dela será enviado até que ela seja criada ou o registro corrigido");

    // A company folder may hold a hundred thousand new files: they are filtered where they stand.
    std::vector<ArquivoEncontrado> files = svc.ProcuraArquivos(empresa.pPASTA);
    const auto agora = svc.agora();
    const std::chrono::seconds idade(svc.instalacao.pubIdadeMinimaSeg);
    std::erase_if(files, [&](const ArquivoEncontrado& file) {
        if (!Recente(file, agora, idade)) return false;
        svc.doSaveLog("Arquivo recente, fica para o proximo ciclo: " + TextoVisivel(file.Caminho()));
        return true;
    });
    if (files.empty()) {
        svc.doSaveLog("Sistema de captura em atividade, nenhum arquivo a ser enviado no momento");
        return FimRegistro::Normal;
    }
    // A server out of reach costs one attempt here, not one per file.
    if (!GaranteConexao(svc)) return AdiaEnvio(svc);
    long long n = TamanhoDoLote(svc, files.size());
    std::vector<std::string_view> entradas;
    entradas.reserve(files.size());
    for (const ArquivoEncontrado& file : files) entradas.push_back(file.entrada);
    svc.InformaLogDtc("9", "Iniciando envio de " + std::to_string(n) + " arquivos", DetalheDoEnvio(entradas));

    if (EnviaLote(svc, files, n, pStAcaoArq == "1", enviados, chavesEnviadas) == FimRegistro::SemConexao)
        return FimRegistro::SemConexao;
    svc.InformaLogDtc("9", "Envio finalizado. Totalizando " + std::to_string(n) + " arquivos enviados", "");
    return FimRegistro::Normal;
}

// A path the server asks to have re-sent is read only where this company's files are published
// from: the server cannot make the service send any other file of the computer. The length of
// the company folder that holds it, 0 when none does.
std::size_t PastaQueContem(const std::string& path, const std::vector<std::string>& pastas) {
    if (path.empty()) return 0;
    for (const auto& part : std::filesystem::path(path)) {
        if (part == "..") return 0;
    }
    std::string chave = DobraCaixa(path);
    for (const std::string& pasta : pastas) {
        if (!pasta.empty() && chave.size() > pasta.size() && chave.compare(0, pasta.size(), pasta) == 0) return pasta.size();
    }
    return 0;
}

// Does a link stand anywhere below the company folder on the way to the file (the file itself
// included)? The publishing walk never enters one, so neither does a re-send.
bool PassaPorLink(const std::string& path, std::size_t pasta) {
    for (std::size_t at = pasta + 1; at < path.size(); ++at) {
        if (EhSeparadorPasta(path[at]) && EhLink(path.substr(0, at))) return true;
    }
    return EhLink(path);
}

std::vector<std::string> PastasDaEmpresa(const std::vector<RegistroPublicar>& records, const std::string& cnpj) {
    std::vector<std::string> pastas;
    for (const RegistroPublicar& record : records) {
        if (record.Tem(RegistroPublicar::kPasta) && SoNumeros(record.Cnpj()) == cnpj)
            pastas.push_back(DobraCaixa(DivideFilespec(record.Pasta()).first));
    }
    return pastas;
}

FimRegistro RevisaRegistro(const ContextoTarefa& svc, const RegistroPublicar& registro,
                           const std::vector<RegistroPublicar>& records) {
    // The service's events, from here on, are about this company; the folder that the error rows
    // name stays the one the publishing task handled last.
    EmpresaDosEventos& empresa = svc.eventos.empresa;
    empresa.pCNPJ = SoNumeros(registro.Cnpj());

    std::vector<std::string> regs;
    svc.RepeteNoServidor([&] { regs = svc.servidor.PedidosDeReenvio(empresa.pCNPJ); });
    if (regs.empty()) return FimRegistro::Normal;

    long long n = TamanhoDoLote(svc, regs.size());
    svc.InformaLogDtc("9", "Iniciando envio de " + std::to_string(n) + " arquivos",
                      DetalheDoEnvio(std::vector<std::string_view>(regs.begin(), regs.end())));

    std::vector<std::string> pastas = PastasDaEmpresa(records, empresa.pCNPJ);
    for (long long i = 0; i < n; ++i) {
        const std::string& reg = regs[static_cast<std::size_t>(i)];
        std::string path;
        svc.RepeteNoServidor([&] { path = svc.servidor.CaminhoDoArquivo(reg); });
        if (!GaranteConexao(svc)) return AdiaEnvio(svc);

        bool enviado = false;
        if (std::size_t pasta = PastaQueContem(path, pastas); pasta == 0) {
            svc.doSaveLog("Caminho fora das pastas de publicacao da empresa, reenvio recusado: " + TextoVisivel(path));
        } else if (PassaPorLink(path, pasta)) {
            svc.doSaveLog("Link ignorado, links nao sao seguidos: " + TextoVisivel(path));
        } else {
            ResultadoEnvio resultado = EnviaArquivo(svc, reg, path, empresa.pCNPJ);
            // Already logged and reported; the rest waits for the next revision.
            if (resultado == ResultadoEnvio::SemConexao) {
                svc.doSaveLog(kAdiado);
                return FimRegistro::SemConexao;
            }
            enviado = resultado == ResultadoEnvio::Enviado;
        }
        if (enviado) {
            svc.RepeteNoServidor([&] { svc.servidor.MarcaReenviado(reg); });
            svc.doSaveLog("Arquivo republicado com sucesso - REG: " + reg);
        } else {
            svc.InformaLogDtc("E", "Tentativa de republicação falhou", path);
        }
    }
    svc.InformaLogDtc("9", "Reenvio da publicacao finalizado. Totalizando " + std::to_string(n) + " arquivos enviados", "");
    return FimRegistro::Normal;
}

}  // namespace

void ProcessaPublicar(const ContextoTarefa& svc) {
    // Several log lines and a journal line per file: the files stay open for the run.
    AcrescimosAbertos abertos;
    FechaAoSair fecha{svc};
    std::vector<std::string> enviados;
    try {
        std::vector<RegistroPublicar> records = svc.CarregaInstrucoes<RegistroPublicar>();
        std::unordered_set<std::string> chavesEnviadas;
        for (const RegistroPublicar& record : records) {
            // The server is the same for every record: once out of reach, the rest waits too.
            if (PublicaRegistro(svc, record, enviados, chavesEnviadas) == FimRegistro::SemConexao) break;
        }
    } catch (const std::exception& e) {
        RelataErro(svc, e);
    }
    // Files sent in this run join the list at its end, also when it broke off: they are on the
    // server and already in the journal, and sending them again would only duplicate them.
    for (std::string& entry : enviados) svc.pArqProcessados.Add(std::move(entry));
}

void RegistraArquivosPresentes(const ContextoTarefa& svc) {
    std::size_t pastas = 0, presentes = 0;
    try {
        for (const RegistroPublicar& record : svc.CarregaInstrucoes<RegistroPublicar>()) {
            if (!record.Tem(RegistroPublicar::kPasta)) continue;
            ++pastas;
            for (std::string& entry : svc.FindFile(record.Pasta())) {
                svc.pArqProcessados.Add(std::move(entry));
                ++presentes;
            }
        }
    } catch (const std::exception& e) {
        svc.doSaveLog(std::string("Erro ao registrar os arquivos já presentes nas pastas de publicação: ") + e.what());
    }
    // Without a company folder there is nothing to take: the list stays empty until there is one.
    if (pastas == 0) return;
    // A list that stays empty would have the next start take the folders as they are then, and
    // the files written meanwhile would never be sent: the mark that matches no file keeps it from
    // being empty, as the wizard's own mark does.
    if (svc.pArqProcessados.Empty()) svc.pArqProcessados.Add(kMarcaListaIniciada);
    svc.doSaveLog("Lista de processados vazia: " + std::to_string(presentes) +
                  " arquivos já presentes nas pastas de publicação registrados como enviados; serão enviados os "
                  "gravados a partir de agora");
}

void RevisaPublicacao(const ContextoTarefa& svc) {
    FechaAoSair fecha{svc};
    try {
        std::vector<RegistroPublicar> records = svc.CarregaInstrucoes<RegistroPublicar>();
        for (const RegistroPublicar& record : records) {
            if (RevisaRegistro(svc, record, records) == FimRegistro::SemConexao) break;
        }
    } catch (const std::exception& e) {
        RelataErro(svc, e);
    }
}

}  // namespace lumbra
