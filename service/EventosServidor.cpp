#include "service/EventosServidor.h"

#include "common/RepeteTransacao.h"

#include <exception>

namespace lumbra {

EventosServidor::EventosServidor(Connection& DBMonitor, std::function<ServidorServico&()> servidor,
                                 const std::string& idComput, const std::string& versao,
                                 std::function<void(const std::string&)> log)
    : DBMonitor_(DBMonitor), servidor_(std::move(servidor)), idComput_(idComput), versao_(versao), log_(std::move(log)) {}

void EventosServidor::InformaLogDtc(const std::string& status, const std::string& descricao, std::string detalhe) {
    try {
        ServidorServico& servidor = servidor_();
        servidor.PreparaEvento({idComput_, empresa.pCNPJ, versao_, status, descricao, std::move(detalhe)});
        RepeteNoServidor([&] {
            servidor.GravaEvento();
            // Sent in the middle of a batch whose connection runs without autocommit: the row is
            // confirmed before the connection closes, or it would be lost with it.
            if (!DBMonitor_.Autocommit()) DBMonitor_.ExecSimples("COMMIT", "confirmar o evento");
        });
        LiberaConexao();
        log_("Keep Alive enviado com sucesso");
    } catch (const std::exception& e) {
        log_(std::string("Falha no envio do Keep Alive : ") + e.what());
    }
}

void EventosServidor::RepeteNoServidor(const std::function<void()>& transacao) { RepeteTransacaoComLog(DBMonitor_, transacao, log_); }

void EventosServidor::LiberaConexao() {
    if (!conexaoDoCiclo_) DBMonitor_.Disconnect();
}

}  // namespace lumbra
