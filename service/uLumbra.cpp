#include "service/uLumbra.h"

#include "common/ConfigSistema.h"
#include "common/Conversao.h"
#include "common/DailyLog.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/LMPubTemplates.h"
#include "common/ProgramFiles.h"
#include "common/Rotinas.h"
#include "common/SrvReadDat.h"
#include "common/TextCodec.h"
#include "common/VersaoArquivo.h"
#include "common/platform/AtomicFile.h"
#include "common/platform/FileListing.h"
#include "service/SrvPublicar.h"

#include <exception>
#include <thread>

namespace lumbra {

namespace {

constexpr unsigned kTempoRespostaSeg = 60;

}  // namespace

TLMSvc::TLMSvc(Ambiente ambiente) : TLMSvc(std::move(ambiente), TarefasPadrao()) {}

TLMSvc::TLMSvc(Ambiente ambiente, Tarefas tarefas)
    : servidorMysql_(DBMonitor),
      servidor(&servidorMysql_),
      eventos(DBMonitor, [this]() -> ServidorServico& { return *servidor; }, pIdComput, pVersao,
              [this](const std::string& linha) { doSaveLog(linha); }),
      ambiente_(std::move(ambiente)),
      tarefas_(std::move(tarefas)) {
    if (!ambiente_.espera) ambiente_.espera = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    if (!ambiente_.agora) ambiente_.agora = [] { return std::chrono::system_clock::now(); };
    if (!ambiente_.apaga) ambiente_.apaga = ApagaArquivo;
}

std::string TLMSvc::PastaDoPrograma() const { return PastaComSeparador(ambiente_.programa.parent_path()); }

// ---------------------------------------------------------------- logs

void TLMSvc::doSaveLog(const std::string& Msg) {
    // Before a start has set the program folder (registration and removal), the program's own folder.
    EscreveLogDiario(pCaminhoEXE.empty() ? PastaDoPrograma() : pCaminhoEXE, Msg, ambiente_.agora());
}

void TLMSvc::InformaLogDtc(const std::string& status, const std::string& descricao, const std::string& detalhe) {
    eventos.InformaLogDtc(status, descricao, detalhe);
}

// ---------------------------------------------------------------- settings

void TLMSvc::CarregaConfigSistema() {
    doSaveLog("Carregando configuracoes de LMPub.dat");
    try {
        LeConfigSistema(CarregaInstrucoes<RegistroCfg>(), CaixaDaChave::Ignorada,
                        {.servername = GuardaEm(pServerName),
                         .driverbd = GuardaEm(pDriverBd),
                         .libbd = GuardaEm(pLibBd),
                         .loginuser = GuardaEm(pLoginUser),
                         .passuser = GuardaSenhaAberta(pPassUser),
                         .sendtime = GuardaEm(pSendTime),
                         .sendfiles = GuardaEm(pSendFiles),
                         .idcomput = GuardaEm(pIdComput)});
        CompletaConfigSistema(pSendTime, pSendFiles);
    } catch (const std::exception& e) {
        doSaveLog(std::string("Erro na leitura de LMPub.dat: ") + e.what());
    }
}

ConnectionSettings TLMSvc::Conexao(const std::string& database) const {
    ConnectionSettings settings = ConexaoDaInstalacao(ambiente_.instalacao, pServerName, database);
    settings.protocol = pDriverBd;
    settings.library = pLibBd;
    // A server that stops answering is given up after a minute instead of five: publishing then
    // waits for the next cycle instead of blocking it (and a stop request) for every file. A
    // minute stays above the server's own lock wait (50 s by default), so a statement waiting for
    // a lock ends with the server's error, not a dropped link, and a healthy server stores even a
    // large file well within it.
    settings.readWriteTimeoutSec = kTempoRespostaSeg;
    return settings;
}

// ---------------------------------------------------------------- start and stop

void TLMSvc::ServiceStart() {
    try {
        pTempoRevisaPub = 0;
        pErrOnStart = false;
        pVersao = SoNumeros(VersaoArquivo(ambiente_.programa));
        pCaminhoEXE = PastaDoPrograma();
        doSaveLog("Iniciando servico de captura de arquivos - versao " + pVersao);

        auto paraPorConfiguracao = [this](const char* message) {
            pErrOnStart = true;
            tmrCaptura.SetEnabled(false);
            throw Error(message);
        };
        if (!std::filesystem::exists(ResolveNoCase(pCaminhoEXE, kArquivoInstrucoes)))
            paraPorConfiguracao("Arquivo de configuacao LMPub.dat nao encontrado.  Captura parada.");

        CarregaConfigSistema();
        if (pServerName.empty())
            paraPorConfiguracao("Servidor de dados nao informado, informe em LMPub.dat [servername=servidor] .  Captura parada.");
        if (pDriverBd.empty()) {
            pDriverBd = kDriverBdPadrao;
            doSaveLog("Parametro DriverBD não foi preenchido em lmpub.dat.  Usando valor padrão: " + pDriverBd);
        }
        if (pLibBd.empty()) {
            pLibBd = kLibBdPadrao;
            doSaveLog("Parametro LibBD não foi preenchido em lmpub.dat.  Usando valor padrão: " + pLibBd);
        }
        if (pLoginUser.empty())
            paraPorConfiguracao("Usuario nao informado, informe em LMPub.dat [loginuser=servidor] .  Captura parada.");
        if (pPassUser.empty())
            paraPorConfiguracao("Servidor de dados nao informado, informe em LMPub.dat [passuser=servidor] .  Captura parada.");
        if (pStAcaoArq != "0" && pStAcaoArq != "1") pStAcaoArq = "0";

        if (std::filesystem::exists(ResolveNoCase(pCaminhoEXE, kProgramaAtualizador))) {
            WriteTextFileAtomic(ResolveNoCase(pCaminhoEXE, kArquivoVersao), {pVersao});
            doSaveLog("Criado arquivo de controle de versao lumbra.ver");
        } else {
            doSaveLog(std::string("Sistema não poderá ser atualizado, falta ") + kProgramaAtualizador);
        }

        tmrCaptura.SetInterval(std::chrono::milliseconds(static_cast<long long>(StrToInt(pSendTime)) * 1000));
        tmrCaptura.SetEnabled(true);

        DBMonitor.SetSettings(Conexao(kBancoDosProgramas));

        // The password check takes 64 MiB for a moment (Argon2id): it runs before the processed
        // list is loaded so that the two never hold memory at once. The list is loaded whatever
        // the check gives: the cycles of a server out of reach and the stop's save need it.
        try {
            VerificaUsuario();
        } catch (const std::exception& e) {
            doSaveLog(e.what());
        }

        pArqProcessados.Clear();
        auto processados = ResolveNoCase(pCaminhoEXE, kArquivoProcessados);
        // The journal is written whole too, when its first entry creates it.
        for (const char* arquivo : {kArquivoProcessados, kArquivoDiarioEnviados}) {
            if (int restos = RemoveLeftoverTemporaries(ResolveNoCase(pCaminhoEXE, arquivo)); restos > 0)
                doSaveLog(std::string("Arquivos temporários de ") + arquivo +
                          " deixados por uma gravação interrompida removidos: " + std::to_string(restos));
        }
        CarregaProcessados(processados);
        RecuperaEnviados();
        processadosCarregados_ = true;
        if (pArqProcessados.Empty()) {
            RegistraArquivosPresentes(Contexto());
            // Kept at once: a start after a crash must not take the folders as they are then.
            if (!pArqProcessados.Empty()) SalvaProcessados();
        }
    } catch (const std::exception& e) {
        doSaveLog(e.what());
    }
}

void TLMSvc::CarregaProcessados(const std::filesystem::path& file) {
    // The capture timer already runs: a slow load shows only as a late first cycle, so the log
    // says how long it took.
    const auto inicio = std::chrono::steady_clock::now();
    if (std::filesystem::exists(file)) pArqProcessados.Load(file);
    const auto centesimos = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count() / 10;
    const std::string fracao = std::to_string(100 + centesimos % 100).substr(1);
    doSaveLog("Lista de processados: " + std::to_string(pArqProcessados.Count()) + " entradas carregadas em " +
              std::to_string(centesimos / 100) + "," + fracao + " s");
}

void TLMSvc::VerificaUsuario() {
    // The event that follows uses the same connection, and lets it go.
    const bool aceito = servidor->UsuarioAutorizado(pLoginUser, pPassUser);

    if (aceito) {
        InformaLogDtc("1", "servico iniciado", "");
        doSaveLog("Sistema enviando arquivos para " + pServerName);
    } else {
        tmrCaptura.SetEnabled(false);
        InformaLogDtc("E", "Falha na Autenticacao", "Usuario " + pLoginUser + " bloqueado ou inexistente");
        doSaveLog("Captura interrompida. Autenticacao recusada (bloqueado ou inexistente). Usuario " + pLoginUser);
    }
}

void TLMSvc::ServiceExecute() { doSaveLog("Executando servico"); }

void TLMSvc::EncerraTarefas() {
    for (const TarefaCaptura& tarefa : tarefas_) {
        try {
            if (tarefa.encerra) tarefa.encerra(Contexto());
        } catch (const std::exception& e) {
            doSaveLog(tarefa.prefixoErro + e.what());
        }
    }
}

void TLMSvc::ServiceStop() {
    // First: what the tasks still owe needs no server, and nothing below may skip it.
    EncerraTarefas();
    try {
        if (!DBMonitor.Connected()) DBMonitor.Connect();
        if (!pErrOnStart) {
            InformaLogDtc("0", "servico parado", "");
            ambiente_.espera(std::chrono::milliseconds(3000));
            DBMonitor.Disconnect();
        }
    } catch (const std::exception& e) {
        doSaveLog(std::string("Erro na parada do servico lumbra : ") + e.what());
        // Only the event needs the server: the list is saved and the stop logged all the same. A
        // start that ended before loading the list has none to save, and an empty one must not
        // replace the file.
        if (!processadosCarregados_) return;
    }
    try {
        doSaveLog("Iniciando processo de parada do servico...");
        doSaveLog("Salvando arquivo LMPub.log contendo " + std::to_string(pArqProcessados.Count()) +
                  " arquivos processados");
        pArqProcessados.Save(ResolveNoCase(pCaminhoEXE, kArquivoProcessados));
        Diario().Esvazia();
        doSaveLog("Serviço parado com sucesso");
    } catch (const std::exception& e) {
        doSaveLog(std::string("Erro na parada do servico lumbra : ") + e.what());
    }
}

void TLMSvc::ServicePause() { doSaveLog("Servico pausado"); }
void TLMSvc::ServiceContinue() { doSaveLog("Continuando servico"); }
void TLMSvc::ServiceShutdown() {
    doSaveLog("ServiceShutdown");
    EncerraTarefas();
}

// ---------------------------------------------------------------- registration

void TLMSvc::ServiceBeforeInstall() { doSaveLog("Iniciando processo de instalacao"); }

void TLMSvc::ServiceAfterInstall() {
    try {
        auto instrucoes = ResolveNoCase(PastaDoPrograma(), kArquivoInstrucoes);
        if (!std::filesystem::exists(instrucoes)) WriteTextFileAtomic(instrucoes, TemplateServico());
    } catch (const std::exception& e) {
        doSaveLog(e.what());
    }
    doSaveLog("Serviço Instalado");
}

void TLMSvc::ServiceBeforeUninstall() { doSaveLog("Iniciando processo de desinstalacao"); }
void TLMSvc::ServiceAfterUninstall() { doSaveLog("Concluido processo de desinstalacao"); }

// ---------------------------------------------------------------- file search

std::vector<ArquivoEncontrado> TLMSvc::ProcuraArquivos(const std::string& filespec) {
    return Contexto().ProcuraArquivos(filespec);
}

std::vector<std::string> TLMSvc::FindFile(const std::string& filespec, int) { return Contexto().FindFile(filespec); }

// ---------------------------------------------------------------- capture cycle

std::optional<std::chrono::steady_clock::time_point> TLMSvc::ProximoCiclo() const { return tmrCaptura.Due(); }

ContextoTarefa TLMSvc::Contexto() {
    return ContextoTarefa{
        .doSaveLog = [this](const std::string& Msg) { doSaveLog(Msg); },
        .eventos = eventos,
        .DBMonitor = DBMonitor,
        .servidor = *servidor,
        .pCaminhoEXE = pCaminhoEXE,
        .pLoginUser = pLoginUser,
        .pIdComput = pIdComput,
        .pSendFiles = pSendFiles,
        .instalacao = ambiente_.instalacao,
        .pArqProcessados = pArqProcessados,
        .pastasAusentes = pastasAusentes,
        .avisosDiarios = avisosDiarios,
        .AnotaEnviado = [this](const std::string& entrada) { AnotaEnviado(entrada); },
        .ParadaPedida = [this] { return ParadaPedida(); },
        .agora = ambiente_.agora,
        .apaga = ambiente_.apaga,
    };
}

void TLMSvc::SalvaProcessados() {
    auto file = ResolveNoCase(pCaminhoEXE, kArquivoProcessados);
    if (pArqProcessados.Changed() || !std::filesystem::exists(file)) {
        pArqProcessados.Save(file);
        Diario().Esvazia();
    }
}

DiarioEnviados& TLMSvc::Diario() {
    if (pastaDiario_ != pCaminhoEXE) {
        diario_.Define(ResolveNoCase(pCaminhoEXE, kArquivoDiarioEnviados));
        pastaDiario_ = pCaminhoEXE;
    }
    return diario_;
}

void TLMSvc::AnotaEnviado(const std::string& entrada) {
    if (!Diario().Anota(entrada)) doSaveLog("Falha ao anotar o envio em " + std::string(kArquivoDiarioEnviados) + ": " + entrada);
}

void TLMSvc::RecuperaEnviados() {
    std::size_t recuperados = 0;
    try {
        for (const std::string& entrada : Diario().Pendentes()) {
            // The journal spells each file as it was found: held in another case, it may be another file.
            if (pArqProcessados.Procura(entrada) == Presenca::Exata) continue;
            pArqProcessados.Add(entrada);
            ++recuperados;
        }
    } catch (const std::exception& e) {
        doSaveLog(std::string("Erro na leitura de ") + kArquivoDiarioEnviados + ": " + e.what());
    }
    if (recuperados)
        doSaveLog("Recuperados " + std::to_string(recuperados) + " arquivos enviados antes de uma parada inesperada");
}

void TLMSvc::tmrCapturaTimer() {
    // The day's log (and the journal) stay open for the cycle rather than being opened per line.
    AcrescimosAbertos abertos;
    // The cycle's events and uploads share one server connection, closed when the cycle ends.
    EventosServidor::ConexaoDoCiclo conexao{eventos};
    ++pTempoRevisaPub;
    tmrCaptura.SetEnabled(false);

    ContextoTarefa contexto = Contexto();
    bool recaptura = false;  // this cycle holds the republishing slot
    for (const TarefaCaptura& tarefa : tarefas_) {
        if (tarefa.frequencia == FrequenciaTarefa::ACada60Ciclos && !recaptura) {
            if (pTempoRevisaPub < kCiclosPorRecaptura) continue;
            pTempoRevisaPub = 0;
            recaptura = true;
        }
        // A task's error costs only its own step; the next task runs.
        try {
            if (tarefa.executa) tarefa.executa(contexto);
        } catch (const std::exception& e) {
            doSaveLog(tarefa.prefixoErro + e.what());
        }
    }

    // The list is saved and the timer re-armed whatever happened above; a failed save still
    // leaves the cycle as an error, for the platform's log.
    try {
        SalvaProcessados();
    } catch (...) {
        tmrCaptura.SetEnabled(true);
        throw;
    }
    tmrCaptura.SetEnabled(true);
}

}  // namespace lumbra
