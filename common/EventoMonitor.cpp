#include "common/EventoMonitor.h"

#include <vector>

namespace lumbra {

void PreparaEventoMonitor(Query& q, EventoMonitor evento) {
    std::vector<std::string> valores;
    valores.push_back(std::move(evento.idComput));
    if (evento.cnpj) {
        q.SetSQL({"insert into mntr_log_dokrel (dtocorrencia,cod_inst_skrel,cnpj,versao,stacao,dsacao,dsdetalhe)",
                  "values (now(),:var0,:var1,:var2,:var3,:var4,:var5)"});
        valores.push_back(std::move(*evento.cnpj));
    } else {
        q.SetSQL({"insert into mntr_log_dokrel (dtocorrencia,cod_inst_skrel,versao,stacao,dsacao,dsdetalhe)",
                  "values (now(),:var0,:var1,:var2,:var3,:var4)"});
    }
    for (std::string* valor : {&evento.versao, &evento.status, &evento.descricao, &evento.detalhe}) valores.push_back(std::move(*valor));
    for (std::size_t i = 0; i < valores.size(); ++i) q.BindText(static_cast<int>(i), std::move(valores[i]));
}

}  // namespace lumbra
