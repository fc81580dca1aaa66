#include "service/uPublicaArq.h"

#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/platform/ArquivoLido.h"
#include "common/platform/Separadores.h"
#include "service/ContextoTarefa.h"

#include <exception>
#include <memory>

namespace lumbra {

namespace {

std::string NomeDoArquivo(const std::string& path) { return path.substr(InicioDoNome(path)); }

// The server keeps names as UTF-8 text; a Linux name that is not valid UTF-8 would make it refuse the
// row, and the file would never be sent. Such bytes are stored as U+FFFD; the content goes as it is.
std::string TextoDoServidor(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = LeUtf8(text, i).tamanho;
        if (n != 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The content row of record `reg`, streamed from the open file.
void GravaConteudo(const ContextoTarefa& svc, const std::string& reg, const std::shared_ptr<ArquivoLido>& arquivo) {
    svc.qryXML.SetSQL({"insert into mntr_arq_anexos (reg,arquivo) values (:var0,:var1)"});
    svc.qryXML.BindText(0, reg);
    svc.qryXML.BindBlob(1, arquivo);
    svc.qryXML.ExecSQL();
}

}  // namespace

bool PublicaArquivo(const ContextoTarefa& svc, const std::string& reg, const std::string& path, const std::string& cnpj) {
    return EnviaArquivo(svc, reg, path, cnpj) == ResultadoEnvio::Enviado;
}

ResultadoEnvio EnviaArquivo(const ContextoTarefa& svc, const std::string& reg, const std::string& path, const std::string& cnpj) {
    try {
        // Opened once, without following a link; the size sent is the size of what is read. The
        // content is streamed from the file: memory does not grow with its size.
        auto arquivo = std::make_shared<ArquivoLido>(path);
        if (!reg.empty()) {
            svc.RepeteNoServidor([&] { GravaConteudo(svc, reg, arquivo); });
            svc.doSaveLog("Arquivo republicado com sucesso - ID:" + reg);
            return ResultadoEnvio::Enviado;
        }

        // Content and description go together or not at all: a content row without its
        // description would stay on the server for good.
        const std::string codigo = GeraCodigo(30);
        int run = 0;
        svc.RepeteNoServidor([&] {
            ++run;
            Transaction transacao(svc.DBMonitor);
            GravaConteudo(svc, codigo, arquivo);

            svc.doSaveLog("Enviando arquivo " + path);
            svc.qryLog.SetSQL({"insert into mntr_arq_receiver",
                               "(reg,nome_arq_orig,camnh_absol_orig,tamanho_arq,usuario_orig,cnpj_orig,data_envio,data_recepcao,cod_inst_skrel)",
                               "values", "(:var0,:var1,:var2,:var3,:var4,:var5,:var6,:var7,:var8)"});
            svc.qryLog.BindText(0, codigo);
            svc.qryLog.BindText(1, TextoDoServidor(NomeDoArquivo(path)));
            svc.qryLog.BindText(2, TextoDoServidor(path));
            svc.qryLog.BindFloat(3, static_cast<double>(arquivo->Tamanho()));
            svc.qryLog.BindText(4, svc.pLoginUser);
            svc.qryLog.BindText(5, cnpj);
            svc.qryLog.BindDateTime(6, svc.agora());
            svc.qryLog.BindDateTime(7, svc.agora());
            svc.qryLog.BindText(8, svc.pIdComput);
            try {
                svc.qryLog.ExecSQL();
            } catch (const ErroBanco& e) {
                // Nobody else writes under a code just drawn: an earlier run's commit went through
                // although its link was lost before the answer came. The record is whole on the
                // server; this run's content row goes with its transaction.
                if (run > 1 && e.Codigo() == kErroChaveDuplicada) return;
                throw;
            }
            transacao.Commit();
        });

        svc.doSaveLog("Enviado arquivo com sucesso - ID:" + codigo);
        return ResultadoEnvio::Enviado;
    } catch (const std::exception& e) {
        svc.doSaveLog(std::string("FALHA NO ENVIO: ") + e.what());
        svc.InformaLogDtc("E", "Erro ao enviar arquivo: ", e.what());
        // After a failed link the caller stops sending until the next cycle.
        return dynamic_cast<const ErroConexao*>(&e) ? ResultadoEnvio::SemConexao : ResultadoEnvio::Falhou;
    }
}

}  // namespace lumbra
