#include "common/EventoMonitor.h"


namespace lumbra {

void PreparaEventoMonitor(Query& q, EventoMonitor evento) {
    q.SetSQL({"call lumbra_api.registra_evento(:var0,:var1,:var2,:var3,:var4,:var5)"});
    q.BindText(0, std::move(evento.idComput));
    q.BindText(1, std::move(evento.cnpj).value_or(std::string()));
    q.BindText(2, std::move(evento.versao));
    q.BindText(3, std::move(evento.status));
    q.BindText(4, std::move(evento.descricao));
    q.BindText(5, std::move(evento.detalhe));
}

}  // namespace lumbra
