// LMPub.dat as typed records: how each line is classified, what a short record's fields do, the
// file written back, and the imapserver record built from its fields.

#include "common/ArquivoInstrucoes.h"
#include "common/Error.h"
#include "common/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra {
namespace {

using Lines = std::vector<std::string>;
using test::TempDir;

// The alternative a line became, by name.
std::string Classe(const LinhaInstrucao& linha) {
    static const char* const nomes[] = {"comentario", "outro", "cfg", "publicar", "unzip", "imapserver"};
    return nomes[linha.index()];
}

TEST(ArquivoInstrucoes, EveryLineIsClassifiedAndComesBackAsItWasRead) {
    const Lines file = {
        "# ARQUIVO DE CONFIGURAÇÃO",
        "",
        " |cfg|servername|a|",
        "#|cfg|servername|b|",
        "|cfg|servername|db.exemplo|",
        "|CFG|sendtime|30|",
        "|cfg",
        "|publicar|99999999999999|\"c:\\notas fiscais\\*.xml\"|0|",
        "| unzip |\"c:\\zips\" | \"c:\\saida\"|n|",
        "|imapserver|imap.exemplo|caixa@exemplo|LMP1:x|n|\"c:\\anexos\"||",
        "|oauth|caixa@exemplo|token|",
        "|",
        "| \t",
        "|publicarx|1|",
    };
    const Lines classes = {"comentario", "comentario", "comentario", "comentario", "cfg",        "outro", "cfg",
                           "publicar",   "unzip",      "imapserver", "outro",      "outro",      "outro", "outro"};
    const ArquivoInstrucoes arquivo(file);
    ASSERT_EQ(file.size(), arquivo.Linhas().size());
    for (std::size_t i = 0; i < file.size(); ++i) {
        EXPECT_EQ(classes[i], Classe(arquivo.Linhas()[i])) << file[i];
        EXPECT_EQ(file[i] != "" && file[i][0] == '|', RegistroDaLinha(arquivo.Linhas()[i]) != nullptr) << file[i];
    }
    EXPECT_EQ(file, arquivo.Texto());
    EXPECT_EQ(2u, arquivo.Registros<RegistroCfg>().size());
    EXPECT_EQ("|cfg", arquivo.Registros<RegistroCfg>()[1].Linha());
    EXPECT_EQ("c:\\saida", arquivo.Registros<RegistroUnzip>()[0].Destino());

    // Written back: Windows-1252 with CR LF, or UTF-8 with its mark where a line does not fit.
    EXPECT_EQ(EncodeLines(file, TextEncoding::Cp1252), arquivo.Codifica());
    ArquivoInstrucoes japones(file);
    japones.Acrescenta(RegistroCfg::Monta("idcomput", "日本"));
    EXPECT_EQ("\xEF\xBB\xBF", japones.Codifica().substr(0, 3));
    EXPECT_EQ("|cfg|idcomput|日本|", japones.Texto().back());
}

TEST(ArquivoInstrucoes, ReadFromTheFolderUnderAnySpellingOrNoneWithoutAFile) {
    TempDir dir;
    EXPECT_FALSE(ArquivoInstrucoes::Le(dir.folder()));
    Lines faltou;
    EXPECT_FALSE(LeArquivoInstrucoes(dir.folder(), [&](const std::string& l) { faltou.push_back(l); }));
    EXPECT_EQ(Lines{"Arquivo " + dir.folder() + "LMPub.dat não foi encontrado, leitura cancelada"}, faltou);

    dir.Write("lmpub.DAT", "|publicar|1|\"c:\\Publica\xE7\xF5" "es\\*.*\"|1|\r\n# fim\n");
    const auto arquivo = ArquivoInstrucoes::Le(dir.folder());
    ASSERT_TRUE(arquivo);
    EXPECT_EQ((Lines{"|publicar|1|\"c:\\Publicações\\*.*\"|1|", "# fim"}), arquivo->Texto());
    EXPECT_EQ("c:\\Publicações\\*.*", CarregaInstrucoes<RegistroPublicar>(dir.folder(), nullptr).at(0).Pasta());

    // Saved as UTF-16 without its mark: read as what it is, not as text full of zero bytes.
    const std::string utf16 = EncodeLines({"|cfg|servername|servidor.firma|"}, TextEncoding::Utf16LE);
    dir.Write("lmpub.DAT", utf16.substr(ByteOrderMark(TextEncoding::Utf16LE).size()));
    EXPECT_EQ("servidor.firma", CarregaInstrucoes<RegistroCfg>(dir.folder(), nullptr).at(0).Valor());
}

// A field is read only when asked for: a short record is an error of whoever reads the missing
// field, with the index of that field, and the fields before it still read.
TEST(ArquivoInstrucoes, AShortRecordFailsOnlyAtTheFieldItLacks) {
    const RegistroPublicar semAcao(R"(|publicar|11.222.333/0001-81|"c:\notas\*.xml")");
    EXPECT_EQ("11.222.333/0001-81", semAcao.Cnpj());
    EXPECT_EQ("c:\\notas\\*.xml", semAcao.Pasta());
    EXPECT_TRUE(semAcao.Tem(RegistroPublicar::kPasta));
    EXPECT_FALSE(semAcao.Tem(RegistroPublicar::kAcao));
    struct Caso {
        std::string linha;
        std::string (*campo)(const std::string&);
        std::string erro;
    };
    const std::vector<Caso> casos = {
        {"|publicar|1|\"c:\\x\"", [](const std::string& l) { return RegistroPublicar(l).Acao(); }, "(4)"},
        {"|publicar", [](const std::string& l) { return RegistroPublicar(l).Cnpj(); }, "(2)"},
        {"|unzip|a|b", [](const std::string& l) { return RegistroUnzip(l).ApagaZip(); }, "(4)"},
        {"|cfg|servername", [](const std::string& l) { return RegistroCfg(l).Valor(); }, "(3)"},
        {"|cfg", [](const std::string& l) { return RegistroCfg(l).Chave(); }, "(2)"},
    };
    for (const Caso& c : casos) {
        try {
            c.campo(c.linha);
            ADD_FAILURE() << c.linha << " read a field it lacks";
        } catch (const Error& e) {
            EXPECT_EQ("Índice da lista fora dos limites " + c.erro, std::string(e.what())) << c.linha;
        }
    }
}

TEST(RegistroImap, FieldsReadInOrderUpToTheFirstOneMissing) {
    CamposImap campos;
    RegistroImap(R"(|imapserver|imap.exemplo|caixa@exemplo|123456|n|"c:\contabilidade"||)").Le(campos);
    EXPECT_EQ("imap.exemplo", campos.host);
    EXPECT_EQ("caixa@exemplo", campos.login);
    EXPECT_EQ("123456", campos.senhaGravada);
    EXPECT_EQ("n", campos.apagaMsg);
    EXPECT_EQ("c:\\contabilidade", campos.pasta);
    EXPECT_EQ("", campos.porta);
    EXPECT_EQ("", campos.autenticacao);

    // A field added after records were written is not required: without it the record still reads.
    CamposImap antigo;
    antigo.autenticacao = "oauth2-google";
    RegistroImap(R"(|imapserver|imap.exemplo|caixa@exemplo|123456|n|"c:\contabilidade"|993)").Le(antigo);
    EXPECT_EQ("993", antigo.porta);
    EXPECT_EQ("", antigo.autenticacao);

    CamposImap curto;
    EXPECT_THROW(RegistroImap("|imapserver|imap.exemplo|caixa@exemplo|segredo|n").Le(curto), Error);
    EXPECT_EQ("caixa@exemplo", curto.login);  // what the error report names
    EXPECT_EQ("segredo", curto.senhaGravada);  // what it hides
    EXPECT_EQ("", curto.pasta);
}

TEST(RegistroImap, BuiltFromItsFieldsItReadsBackTheSame) {
    const std::vector<CamposImap> casos = {
        {"imap.exemplo", "caixa@exemplo", "LMP1:abc", "n", "c:\\contabilidade", "", ""},
        {"imap.exemplo", "caixa@exemplo", "se|nha \"x\"", "s", "c:\\arquivos da nfe", "143", "oauth2-google"},
        {"", "", "\"começa com aspas", "", "", "", ""},
    };
    for (const CamposImap& c : casos) {
        const RegistroImap registro = RegistroImap::Monta(c);
        SCOPED_TRACE(registro.Linha());
        EXPECT_TRUE(registro.DoTipo("imapserver"));
        CamposImap lido;
        registro.Le(lido);
        EXPECT_EQ(c.host, lido.host);
        EXPECT_EQ(c.login, lido.login);
        EXPECT_EQ(c.senhaGravada, lido.senhaGravada);
        EXPECT_EQ(c.apagaMsg, lido.apagaMsg);
        EXPECT_EQ(c.pasta, lido.pasta);
        EXPECT_EQ(c.porta, lido.porta);
        EXPECT_EQ(c.autenticacao, lido.autenticacao);
        EXPECT_EQ(kCamposImap.size() + 3, registro.Elementos().size());  // "", the kind, the fields, the trailing ""
    }
    EXPECT_EQ("|imapserver|imap.exemplo|caixa@exemplo|LMP1:abc|n|c:\\contabilidade|||", RegistroImap::Monta(casos[0]).Linha());
    EXPECT_THROW(RegistroImap::Monta({"h", "l", "a\r\nb", "n", "p", "", ""}), Error);
}

}  // namespace
}  // namespace lumbra
