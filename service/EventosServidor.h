#pragma once
// The service's rows in the server's event table (mntr_log_dokrel of "monitor"): one per call,
// naming the installation, the service's version and the company that the publishing or
// republishing task handled last. The row's own success or failure is a line of the day's log.

#include "common/Database.h"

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
    // `idComput` and `versao` are read at every row (the start sets them); `log` is the day's log.
    EventosServidor(Connection& DBMonitor, Query& qryLog, const std::string& idComput, const std::string& versao,
                    std::function<void(const std::string&)> log);

    // One row; never throws: a row that cannot be stored is a line of the log, and lost.
    void InformaLogDtc(const std::string& status, const std::string& descricao, const std::string& detalhe = "");

    EmpresaDosEventos empresa;

private:
    Connection& DBMonitor_;
    Query& qryLog_;
    const std::string& idComput_;
    const std::string& versao_;
    std::function<void(const std::string&)> log_;
};

}  // namespace lumbra
