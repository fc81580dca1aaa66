#include "service/ServidorServico.h"

#include "common/AcessoUsuario.h"

namespace lumbra {

ServidorServicoMysql::ServidorServicoMysql(Connection& conexao) : envio_(conexao), consulta_(conexao), evento_(conexao) {}

bool ServidorServicoMysql::UsuarioAutorizado(const std::string& email, const std::string& senha) {
    return lumbra::UsuarioAutorizado(consulta_, email, senha);
}

void ServidorServicoMysql::PreparaEvento(EventoMonitor evento) { PreparaEventoMonitor(evento_, std::move(evento)); }

void ServidorServicoMysql::GravaEvento() { evento_.ExecSQL(); }

void ServidorServicoMysql::PublicaArquivo(const NovoArquivo& a) {
    // Committed here, not by the server's call: a call the server runs after we gave up on it is
    // undone with the link instead of leaving the file there beside the one sent again.
    Transaction transacao(envio_.Conexao());
    envio_.SetSQL({"call lumbra_api.publica_arquivo(:var0,:var1,:var2,:var3,:var4,:var5,:var6,:var7,:var8,:var9)"});
    envio_.BindText(0, a.reg);
    envio_.BindText(1, a.nome);
    envio_.BindText(2, a.caminho);
    envio_.BindFloat(3, a.tamanho);
    envio_.BindText(4, a.usuario);
    envio_.BindText(5, a.cnpj);
    envio_.BindDateTime(6, a.envio);
    envio_.BindDateTime(7, a.recepcao);
    envio_.BindText(8, a.instalacao);
    envio_.BindBlob(9, a.conteudo);
    envio_.ExecSQL();
    transacao.Commit();
}

void ServidorServicoMysql::AcrescentaConteudo(const std::string& reg, const std::shared_ptr<ArquivoLido>& conteudo) {
    envio_.SetSQL({"call lumbra_api.acrescenta_conteudo(:var0,:var1)"});
    envio_.BindText(0, reg);
    envio_.BindBlob(1, conteudo);
    envio_.ExecSQL();
}

std::vector<std::string> ServidorServicoMysql::PedidosDeReenvio(const std::string& cnpj) {
    consulta_.SetSQL({"call lumbra_api.pedidos_de_reenvio(:var0)"});
    consulta_.BindText(0, cnpj);
    std::vector<std::string> regs;
    for (consulta_.Open(); !consulta_.Eof(); consulta_.Next()) regs.push_back(consulta_.FieldAsText("reg"));
    consulta_.Close();
    return regs;
}

std::string ServidorServicoMysql::CaminhoDoArquivo(const std::string& reg) {
    consulta_.SetSQL({"call lumbra_api.caminho_do_arquivo(:var0)"});
    consulta_.BindText(0, reg);
    consulta_.Open();
    std::string caminho = consulta_.Eof() ? "" : consulta_.FieldAsText("camnh_absol_orig");
    consulta_.Close();
    return caminho;
}

void ServidorServicoMysql::MarcaReenviado(const std::string& reg) {
    envio_.SetSQL({"call lumbra_api.marca_reenviado(:var0)"});
    envio_.BindText(0, reg);
    envio_.ExecSQL();
}

}  // namespace lumbra
