#pragma once
// What the capture service asks of the firm's server, in its own words. The service and its tasks
// see only these verbs, so a test can put a server of its own in its place (one that fails where
// the test wants). The MySQL implementation below sends every statement; the sign-in check and the
// event row are written once for the three programs (AcessoUsuario, EventoMonitor).

#include "common/Database.h"
#include "common/EventoMonitor.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumbra {

class ArquivoLido;

struct NovoArquivo {
    std::string reg;         // the code drawn for it
    std::string nome;        // its name, as the server keeps text
    std::string caminho;     // its whole path, likewise
    double tamanho = 0;      // bytes
    std::string usuario;     // the user it is sent as
    std::string cnpj;        // the company it is sent for
    std::chrono::system_clock::time_point envio, recepcao;
    std::string instalacao;  // the installation that sends it
    std::shared_ptr<ArquivoLido> conteudo;
};

class ServidorServico {
public:
    virtual ~ServidorServico() = default;
    // Whether the user may send: its row found, its password matching, its status "A".
    virtual bool UsuarioAutorizado(const std::string& email, const std::string& senha) = 0;
    // An event row, prepared once (its texts move in: a detail may list a hundred thousand files)
    // and written by each GravaEvento, so that a run again after a lost link copies nothing anew.
    virtual void PreparaEvento(EventoMonitor evento) = 0;
    virtual void GravaEvento() = 0;
    // The content and the record of a new file, together or not at all, committed. A code already
    // in use is an ErroBanco with kErroChaveDuplicada.
    virtual void PublicaArquivo(const NovoArquivo& arquivo) = 0;
    // Another content under a published file's code (republishing).
    virtual void AcrescentaConteudo(const std::string& reg, const std::shared_ptr<ArquivoLido>& conteudo) = 0;
    // The codes of the company's files that the firm asked for again.
    virtual std::vector<std::string> PedidosDeReenvio(const std::string& cnpj) = 0;
    // Where the file of `reg` was taken from; empty when the server has no such file for us.
    virtual std::string CaminhoDoArquivo(const std::string& reg) = 0;
    // The file asked for again was sent.
    virtual void MarcaReenviado(const std::string& reg) = 0;
};

// The server over MySQL, through the procedures of lumbra_api, on the service's connection.
class ServidorServicoMysql : public ServidorServico {
public:
    explicit ServidorServicoMysql(Connection& conexao);
    bool UsuarioAutorizado(const std::string& email, const std::string& senha) override;
    void PreparaEvento(EventoMonitor evento) override;
    void GravaEvento() override;
    void PublicaArquivo(const NovoArquivo& arquivo) override;
    void AcrescentaConteudo(const std::string& reg, const std::shared_ptr<ArquivoLido>& conteudo) override;
    std::vector<std::string> PedidosDeReenvio(const std::string& cnpj) override;
    std::string CaminhoDoArquivo(const std::string& reg) override;
    void MarcaReenviado(const std::string& reg) override;

private:
    Query envio_, consulta_, evento_;
};

}  // namespace lumbra
