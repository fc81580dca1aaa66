#pragma once
// The service's rows in the server's event table (mntr_log_dokrel of "monitor"): one per call,
// naming the installation, the service's version and the company that the publishing or
// republishing task handled last. The row's own success or failure is a line of the day's log.
// It also holds how the service uses that connection: transactions run again when the server gave
// them up, and one connection for a whole capture cycle.

#include "common/Database.h"
#include "service/ServidorServico.h"

#include <functional>
#include <string>

namespace lumbra {

// What the service's events are about. The publishing and republishing tasks set it as they take
// each company; every row of the service carries the company, whichever task sends it, and the
// publishing tasks' error rows name the folder too.
struct EmpresaDosEventos {
    std::string pCNPJ;   // digits of the company's CNPJ; empty until one of the two tasks has run
    std::string pPASTA;  // folder and mask of the company that the publishing task handled last
};

class EventosServidor {
public:
    // `idComput` and `versao` are read at every row (the start sets them); `servidor` gives the
    // server the rows go to (asked at every row: a test may put another in place); `log` is the
    // day's log.
    EventosServidor(Connection& DBMonitor, std::function<ServidorServico&()> servidor, const std::string& idComput,
                    const std::string& versao, std::function<void(const std::string&)> log);

    // One row; never throws: a row that cannot be stored is a line of the log, and lost.
    void InformaLogDtc(const std::string& status, const std::string& descricao, std::string detalhe = "");

    // Runs one transaction on the monitor connection, again when the server gave it up or the
    // link was lost (a bounded number of runs, each further one logged); the last error is raised.
    void RepeteNoServidor(const std::function<void()>& transacao);
    // Closes the monitor connection, unless a capture cycle is running: the cycle's events and
    // uploads share one connection (one TLS handshake), which the cycle closes when it ends.
    void LiberaConexao();

    // Keeps the connection open between the events and uploads of one capture cycle; closes it
    // when the cycle ends.
    class ConexaoDoCiclo {
    public:
        explicit ConexaoDoCiclo(EventosServidor& eventos) : eventos_(eventos) { eventos_.conexaoDoCiclo_ = true; }
        ~ConexaoDoCiclo() {
            eventos_.conexaoDoCiclo_ = false;
            eventos_.DBMonitor_.Disconnect();
        }
        ConexaoDoCiclo(const ConexaoDoCiclo&) = delete;
        ConexaoDoCiclo& operator=(const ConexaoDoCiclo&) = delete;

    private:
        EventosServidor& eventos_;
    };

    EmpresaDosEventos empresa;

private:
    Connection& DBMonitor_;
    std::function<ServidorServico&()> servidor_;
    const std::string& idComput_;
    const std::string& versao_;
    std::function<void(const std::string&)> log_;
    bool conexaoDoCiclo_ = false;  // a capture cycle is running and keeps the connection open
};

}  // namespace lumbra
