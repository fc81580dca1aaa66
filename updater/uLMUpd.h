#pragma once
// TfrmPrincipal: the updater. It reads its settings once, and at every timer event runs one
// update cycle: a sign of life to the server, the user check, the version check and, when a newer
// signed version is published, the download and the swap of the service program around a stop
// and a start of the service. The cycle's lines are held in memory and appended to the day's log
// in one write at the end of the cycle.

#include "common/Database.h"
#include "common/InstallSettings.h"
#include "common/ServiceControl.h"
#include "common/platform/SingleInstance.h"
#include "updater/ArquivosPrograma.h"
#include "updater/ConclusaoVerificacao.h"
#include "updater/ServidorAtualizador.h"
#include "updater/TrocaPrograma.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumbra {

inline constexpr std::chrono::milliseconds kIntervaloAtualizador{10800000};  // 3 hours

class TfrmPrincipal {
public:
    // What the updater takes from its surroundings. A test replaces the clock, the service
    // manager, the file system or the error report.
    struct Ambiente {
        std::filesystem::path programa;  // the updater's own file; its folder holds every file it uses
        InstallSettings instalacao;      // database account, transport, publisher key
        ServiceManager* servicos = nullptr;    // required: the computer's service manager
        ArquivosPrograma* arquivos = nullptr;  // null: the real file system
        std::function<std::chrono::system_clock::time_point()> agora;
        // The program's top-level error report (the journal on Linux): errors that have no line
        // of their own in the cycle log.
        std::function<void(const std::string&)> relataErro;
    };

    explicit TfrmPrincipal(Ambiente ambiente);

    // Start-up: settings from LMPub.dat's cfg lines. No cycle runs here.
    void FormCreate();
    // Start-up, before the first wait: a replacement that an earlier run left half done is
    // finished or undone at once, and the service started; its lines go to the day's log.
    void RetomaTrocaInterrompida();
    // One update cycle (the timer's event).
    void TimerTimer();

    // One event row on the server; errors become a line of the cycle log.
    void InformaLogDtc(const std::string& status, const std::string& descricao, const std::string& detalhe);
    bool UserAutenticado();
    bool TemNovaVersao();
    void AtualizaVersao();
    // True when lumbra.new was written whole; false when the row gave nothing to download (a
    // line says why). Errors throw.
    bool BaixaArquivo();

    // The timer's switch: off while a cycle runs.
    bool TimerEnabled() const { return timerEnabled_; }
    // What the last cycle found and what came of it.
    const ResultadoVerificacao& Resultado() const { return resultado_; }
    // To the program's top-level error report.
    void RelataErro(const std::string& texto) const { ambiente_.relataErro(texto); }

    std::string pCaminhoEXE;
    std::string pServerName, pLogin, pSenha, pIdComput;
    std::string pVerAtual;
    std::string pVerDispon;
    std::vector<std::string> pArqLog;

    Connection DB;
    // What the updater asks of the server, on DB.
    ServidorAtualizador servidor;

private:
    // "[" + time + text, text beginning with "] ".
    void Log(const std::string& texto);
    std::string Hora() const;
    ConnectionSettings Conexao(const std::string& database) const;
    // One transaction (or read) on DB, run again when the server gave it up or the link was lost;
    // each further run leaves a line.
    void RepeteNoServidor(const std::function<void()>& transacao);
    void EscreveLogDoCiclo();
    // Whether the published version is one to download; clears what an interrupted run left.
    bool PreparaDownload();
    // Checks the downloaded program before the service is touched; a line says why it is refused.
    bool ProgramaConfere();
    // After a start that failed: the program that ran before back in place and started again.
    void VoltaVersaoAnterior(const ResultadoTroca& troca);
    // The previous program back in place (when the new one had been put there) and started; the
    // record of the replacement goes once the service runs, or when there is nothing to start.
    void ConcluiVolta(const ResultadoTroca& troca);
    // The record of the replacement under way (lumbra.troca). Writing it is on disk when it
    // returns; false, with a line, when it could not be written.
    bool GravaEstadoTroca(const EstadoTroca& estado);
    void ApagaEstadoTroca();
    // Finishes or undoes the replacement that lumbra.troca records, if any (lines in pArqLog).
    void RetomaTroca();
    // Whether the service runs, started when it does not.
    bool GaranteServico();
    void LembraVersaoRecusada(const std::string& versao);
    std::string VersaoRecusada() const;

    Ambiente ambiente_;
    std::unique_ptr<ArquivosPrograma> arquivosProprios_;
    ArquivosPrograma* arquivos_ = nullptr;
    std::unique_ptr<ServiceControl> servico_;
    CaminhosPrograma caminhos_;
    std::string pAssinatura;  // base64 signature of the version being installed
    // File versions ("major.minor.release.build") of the installed program and of the version
    // found newer, by which the two are compared.
    std::string verAtualArquivo_, verDisponArquivo_;
    bool timerEnabled_ = true;
    ResultadoVerificacao resultado_;
};

// Waits for the timer; false when the program is asked to end instead.
class TemporizadorAtualizador {
public:
    virtual ~TemporizadorAtualizador() = default;
    virtual bool Espera(std::chrono::milliseconds intervalo) = 0;
};

// One update cycle at a time on the computer. The running updater holds this lock only while a
// cycle runs, so that a check asked for by hand (lmupd /VERIFICAR, a process of its own) runs its
// cycle between two of the service's, never during one: two replacements of the service program
// at once would undo each other.
inline constexpr const char* kTravaCicloAtualizador = "LMUpd-ciclo-291012";

// The cycle lock `nome`; while another process holds it, `espera` is called between tries: when it
// returns false the wait ends without the lock (null). Throws Error when the lock cannot be
// created at all.
std::unique_ptr<SingleInstance> AguardaTravaDoCiclo(const std::string& nome, const std::function<bool()>& espera);

// The program's life: a replacement that an earlier run left half done is taken up at once; then
// one cycle one interval after the start, then one interval after the end of each cycle, until the
// timer reports the end. Each of these holds the cycle lock `travaCiclo`, waiting for it (a second
// at a time on the timer) while a check by hand runs.
void ExecutaAtualizador(TfrmPrincipal& frm, TemporizadorAtualizador& timer,
                        const std::string& travaCiclo = kTravaCicloAtualizador);

}  // namespace lumbra
