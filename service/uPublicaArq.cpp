#include "service/uPublicaArq.h"

#include "common/Rotinas.h"
#include "service/uLumbra.h"

#include <exception>

namespace lumbra {

namespace {

std::string NomeDoArquivo(const std::string& path) {
#ifdef _WIN32
    std::size_t cut = path.find_last_of("\\/:");
#else
    std::size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool PublicaArquivo(TLMSvc& svc, const std::string& reg, const std::string& path, const std::string& cnpj) {
    try {
        std::string codigo = GeraCodigo(30);

        // The content is streamed from the file: memory does not grow with its size.
        svc.qryXML.SetSQL({"insert into mntr_arq_anexos (reg,arquivo) values (:var0,:var1)"});
        svc.qryXML.BindText(0, reg.empty() ? codigo : reg);
        svc.qryXML.BindBlobFile(1, path);
        svc.qryXML.ExecSQL();

        if (!reg.empty()) {
            svc.doSaveLog("Arquivo republicado com sucesso - ID:" + reg);
            return true;
        }

        svc.doSaveLog("Enviando arquivo " + path);
        svc.qryLog.SetSQL({"insert into mntr_arq_receiver",
                           "(reg,nome_arq_orig,camnh_absol_orig,tamanho_arq,usuario_orig,cnpj_orig,data_envio,data_recepcao,cod_inst_skrel)",
                           "values", "(:var0,:var1,:var2,:var3,:var4,:var5,:var6,:var7,:var8)"});
        svc.qryLog.BindText(0, codigo);
        svc.qryLog.BindText(1, NomeDoArquivo(path));
        svc.qryLog.BindText(2, path);
        svc.qryLog.BindFloat(3, TamanhoArquivo(path));
        svc.qryLog.BindText(4, svc.pLoginUser);
        svc.qryLog.BindText(5, cnpj);
        svc.qryLog.BindDateTime(6, svc.ambiente().agora());
        svc.qryLog.BindDateTime(7, svc.ambiente().agora());
        svc.qryLog.BindText(8, svc.pIdComput);
        svc.qryLog.ExecSQL();

        svc.doSaveLog("Enviado arquivo com sucesso - ID:" + codigo);
        return true;
    } catch (const std::exception& e) {
        svc.doSaveLog(std::string("FALHA NO ENVIO: ") + e.what());
        svc.InformaLogDtc("E", "Erro ao enviar arquivo: ", e.what());
        return false;
    }
}

}  // namespace lumbra
