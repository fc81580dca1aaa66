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
    PercorreUtf8(text, [&](const CaractereUtf8& c, std::string_view bytes) {
        out += c.tamanho != 0 ? bytes : std::string_view("\xEF\xBF\xBD");
    });
    return out;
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
            svc.RepeteNoServidor([&] { svc.servidor.AcrescentaConteudo(reg, arquivo); });
            svc.doSaveLog("Arquivo republicado com sucesso - ID:" + reg);
            return ResultadoEnvio::Enviado;
        }

        // Content and description go together or not at all (one call of the server's): a
        // content row without its description would stay on the server for good.
        NovoArquivo novo{.reg = GeraCodigo(30),
                         .nome = TextoDoServidor(NomeDoArquivo(path)),
                         .caminho = TextoDoServidor(path),
                         .tamanho = static_cast<double>(arquivo->Tamanho()),
                         .usuario = svc.pLoginUser,
                         .cnpj = cnpj,
                         .envio = svc.agora(),
                         .recepcao = svc.agora(),
                         .instalacao = svc.pIdComput,
                         .conteudo = arquivo};
        const std::string& codigo = novo.reg;
        svc.doSaveLog("Enviando arquivo " + TextoVisivel(path));
        int run = 0;
        svc.RepeteNoServidor([&] {
            ++run;
            try {
                svc.servidor.PublicaArquivo(novo);
            } catch (const ErroBanco& e) {
                // Nobody else writes under a code just drawn: an earlier run's commit went through
                // although its link was lost before the answer came. The file is whole on the server.
                if (run > 1 && e.Codigo() == kErroChaveDuplicada) return;
                throw;
            }
        });

        svc.doSaveLog("Enviado arquivo com sucesso - ID:" + codigo);
        return ResultadoEnvio::Enviado;
    } catch (const std::exception& e) {
        svc.doSaveLog("FALHA NO ENVIO: " + TextoVisivel(e.what()));
        svc.InformaLogDtc("E", "Erro ao enviar arquivo: ", e.what());
        // After a failed link the caller stops sending until the next cycle.
        return dynamic_cast<const ErroConexao*>(&e) ? ResultadoEnvio::SemConexao : ResultadoEnvio::Falhou;
    }
}

}  // namespace lumbra
