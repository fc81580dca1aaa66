#pragma once
// TLMSvc: the capture service object. It holds the settings read from LMPub.dat, the processed
// list, the capture timer, the two server connections and the event writer, and carries out the
// start, the stop, the logs and the capture cycle. The cycle's tasks get a context of their own
// (ContextoTarefa), never the service object.

#include "common/ArquivoInstrucoes.h"
#include "common/Database.h"
#include "common/InstallSettings.h"
#include "service/CaptureTimer.h"
#include "service/ContextoTarefa.h"
#include "service/DiarioEnviados.h"
#include "service/EventosServidor.h"
#include "service/FileSearch.h"
#include "service/PastasAusentes.h"
#include "service/ProcessedList.h"
#include "service/ServiceHandlers.h"
#include "service/TarefasCaptura.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace lumbra {

class TLMSvc : public ServiceHandlers {
public:
    // What the service takes from its surroundings. The defaults are the real ones; a test
    // replaces the clock, the pause of the stop, or a task.
    struct Ambiente {
        std::filesystem::path programa;     // the program file; its folder holds every file of the service
        InstallSettings instalacao;          // the database account and transport settings
        std::function<std::chrono::system_clock::time_point()> agora = [] { return std::chrono::system_clock::now(); };
        std::function<void(std::chrono::milliseconds)> espera;  // the stop's pause before closing the connection
        // Deletes a sent file; false when it could not be deleted.
        std::function<bool(const std::string& path)> apaga;
        // Whether a stop or a shutdown waits for the cycle to end (set by the service loop).
        std::function<bool()> paradaPedida;
    };
    // The tasks of a cycle, in their order (TarefasPadrao for the shipped service).
    using Tarefas = std::vector<TarefaCaptura>;

    explicit TLMSvc(Ambiente ambiente);
    TLMSvc(Ambiente ambiente, Tarefas tarefas);

    // Service manager's requests.
    void ServiceBeforeInstall() override;
    void ServiceAfterInstall() override;
    void ServiceBeforeUninstall() override;
    void ServiceAfterUninstall() override;
    void ServiceStart() override;
    void ServiceExecute() override;
    void ServiceStop() override;
    void ServicePause() override;
    void ServiceContinue() override;
    void ServiceShutdown() override;
    std::optional<std::chrono::steady_clock::time_point> ProximoCiclo() const override;
    void ExecutaCiclo() override { tmrCapturaTimer(); }
    void DefineParadaPedida(std::function<bool()> paradaPedida) override { ambiente_.paradaPedida = std::move(paradaPedida); }
    // Whether a long task should give up now: a stop or a shutdown is waiting.
    bool ParadaPedida() const { return ambiente_.paradaPedida && ambiente_.paradaPedida(); }

    // Settings.
    void CarregaConfigSistema();
    // The records of one kind from LMPub.dat (RegistroPublicar, ...); a missing file is logged.
    template <class R>
    std::vector<R> CarregaInstrucoes() {
        return lumbra::CarregaInstrucoes<R>(pCaminhoEXE, [this](const std::string& line) { doSaveLog(line); });
    }

    // Logs: the day's activity log and the server's event table. Neither ever throws.
    void doSaveLog(const std::string& Msg);
    void InformaLogDtc(const std::string& status, const std::string& descricao, const std::string& detalhe = "");

    // File search: the entries of the files under filespec's folder that match its mask and are
    // not in the processed list. `attributes` is not consulted. Never throws: an error is logged.
    std::vector<std::string> FindFile(const std::string& filespec, int attributes = 0);
    // The same search with each file's size and full-precision last-write time.
    std::vector<ArquivoEncontrado> ProcuraArquivos(const std::string& filespec);
    bool TagExiste(const std::string& tag, const std::string& chave, const std::vector<std::string>& Texto) const {
        return lumbra::TagExiste(tag, chave, Texto);
    }

    // One capture cycle: the timer's event.
    void tmrCapturaTimer();
    // What a task of the cycle works with, as the service stands now.
    ContextoTarefa Contexto();

    // Settings and state (texts unless said otherwise).
    std::string pCaminhoEXE;   // program folder, ending in a path separator
    std::string pVersao;
    std::string pServerName, pDriverBd, pLibBd, pLoginUser, pPassUser, pSendTime, pSendFiles, pIdComput;
    std::string pStAcaoArq;
    bool pErrOnStart = false;
    int pTempoRevisaPub = 0;
    ProcessedList pArqProcessados;
    PastasAusentes pastasAusentes;  // the missing folders of task records already told in the log
    AvisoDiario avisosDiarios;      // archives that fail and folders left out, told once a day

    CaptureTimer tmrCaptura;
    // The connection to the firm's server: the start's sign-in check, the events, the uploads.
    Connection DBMonitor;
private:
    ServidorServicoMysql servidorMysql_;

public:
    // What the tasks ask of the server: the MySQL one on DBMonitor, unless a test put another here.
    ServidorServico* servidor;
    // The server's event table; it keeps the company handled last (pCNPJ, pPASTA).
    EventosServidor eventos;

    const Ambiente& ambiente() const { return ambiente_; }
    // The surroundings can be replaced after construction: that is how a test swaps the clock or
    // the deletion for a single run.
    Ambiente& ambiente() { return ambiente_; }

    // Writes the processed list to LMPub.log when it changed since it was last loaded or saved
    // (or when the file is missing), and then starts the journal of sent files over. Throws Error
    // when it cannot be written.
    void SalvaProcessados();
    // Records at once, in the journal beside LMPub.log, that a file entry was sent and dealt with;
    // it joins the processed list at the end of the run. Never throws.
    void AnotaEnviado(const std::string& entrada);
    // Adds the entries of a journal left by a run that did not reach its save.
    void RecuperaEnviados();

private:
    std::string PastaDoPrograma() const;
    // Loads LMPub.log when it exists and logs how many entries it held and how long that took.
    void CarregaProcessados(const std::filesystem::path& file);
    void VerificaUsuario();
    ConnectionSettings Conexao(const std::string& database) const;
    // Runs what each task still owes at the stop (TarefaCaptura::encerra), each in its own error scope.
    void EncerraTarefas();

    DiarioEnviados& Diario();

    Ambiente ambiente_;
    Tarefas tarefas_;
    DiarioEnviados diario_;
    std::string pastaDiario_;  // the program folder diario_ was set for
    bool processadosCarregados_ = false;  // the start loaded LMPub.log: the stop may write it
};

}  // namespace lumbra
