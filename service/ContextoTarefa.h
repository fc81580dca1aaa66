#pragma once
// What a task of the capture cycle works with: the day's log, the server's event table, the
// connection to the monitor database, the settings the start read, the processed list and the
// stop request. The service object (TLMSvc) hands it to each task; a task sees nothing else of it.

#include "common/ArquivoInstrucoes.h"
#include "common/Database.h"
#include "common/InstallSettings.h"
#include "service/AvisoDiario.h"
#include "service/EventosServidor.h"
#include "service/FileSearch.h"
#include "service/PastasAusentes.h"
#include "service/ProcessedList.h"
#include "service/ServidorServico.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

struct ContextoTarefa {
    // The day's activity log; never throws.
    std::function<void(const std::string& Msg)> doSaveLog;
    // The server's event table, and the company its rows name.
    EventosServidor& eventos;
    // The connection to the firm's server, and what the tasks ask of it there.
    Connection& DBMonitor;
    ServidorServico& servidor;
    // The settings the tasks read, as the start left them.
    std::string pCaminhoEXE;  // the program folder, ending in a separator: LMPub.dat and the tasks' files
    std::string pLoginUser;   // the user named in each upload
    std::string pIdComput;    // the installation named in each upload
    std::string pSendFiles;   // files per batch
    const InstallSettings& instalacao;  // the minimum age of a file sent, the mail CA file
    // What needs no further work; a run adds what it has dealt with.
    ProcessedList& pArqProcessados;
    // The missing folders of task records already told in the log.
    PastasAusentes& pastasAusentes;
    // What was told today and is told again only tomorrow: archives that fail, folders left out.
    AvisoDiario& avisosDiarios;
    // Notes at once, in the journal beside LMPub.log, that a file entry was dealt with (a file sent,
    // an archive extracted); never throws.
    std::function<void(const std::string& entrada)> AnotaEnviado;
    // Whether a stop or a shutdown waits for the cycle: a long task gives up between two pieces.
    std::function<bool()> ParadaPedida;
    std::function<std::chrono::system_clock::time_point()> agora;
    // Deletes a sent file; false when it could not be deleted.
    std::function<bool(const std::string& path)> apaga;

    void InformaLogDtc(const std::string& status, const std::string& descricao, std::string detalhe = "") const {
        eventos.InformaLogDtc(status, descricao, std::move(detalhe));
    }
    // One transaction on DBMonitor, run again when the server gave it up or the link was lost.
    void RepeteNoServidor(const std::function<void()>& transacao) const { eventos.RepeteNoServidor(transacao); }
    // Closes DBMonitor unless the capture cycle keeps it open.
    void LiberaConexao() const { eventos.LiberaConexao(); }
    // The records of one kind from LMPub.dat (RegistroPublicar, ...); a missing file is logged.
    template <class R>
    std::vector<R> CarregaInstrucoes() const {
        return lumbra::CarregaInstrucoes<R>(pCaminhoEXE, doSaveLog);
    }
    // The files under filespec's folder that match its mask and are not in the processed list,
    // with their size and last-write time. Never throws: an error is logged, and links are
    // logged and left out.
    std::vector<ArquivoEncontrado> ProcuraArquivos(const std::string& filespec) const;
    // Their file entries.
    std::vector<std::string> FindFile(const std::string& filespec) const;
};

}  // namespace lumbra
