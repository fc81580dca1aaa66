// The IMAP task's memory of examined messages: ranges, UIDVALIDITY, pruning, and its file.

#include "common/Error.h"
#include "common/TextCodec.h"
#include "service/ImapExaminadas.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace lumbra::test {
namespace {

using U = std::vector<std::uint32_t>;

TEST(ImapExaminadas, UidsAreWrittenAsRangesAndReadBack) {
    // Each pair is checked both ways, so the text has exactly one accepted spelling: 1, 2, 3
    // become "1-3" and a lone 5 stays "5". The last pair ends at the largest 32-bit value, where
    // looking for a next neighbour would wrap to 0.
    const std::vector<std::pair<U, std::string>> casos = {
        {{}, ""}, {{7}, "7"}, {{1, 2, 3, 5, 9, 10}, "1-3,5,9-10"}, {{4294967294u, 4294967295u}, "4294967294-4294967295"}};
    for (const auto& [uids, texto] : casos) {
        EXPECT_EQ(texto, ImapExaminadas::Faixas(uids));
        EXPECT_EQ(uids, ImapExaminadas::LeFaixas(texto));
    }
    // Numbers must ascend and every item must be complete. "1-99999999" is well formed but still
    // refused for the size of its range.
    for (const char* ruim : {"x", "1-", "3-1", "5,2", "1,,2", "-4", "1-99999999"})
        EXPECT_THROW(ImapExaminadas::LeFaixas(ruim), Error) << ruim;
}

TEST(ImapExaminadas, RemembersPerMailboxAndUidValidityAndKeepsOnlyUnreadMail) {
    TempDir t;
    const auto arquivo = t.path() / "LMImap.uid";
    const std::string a = ChaveCaixa("Mail.Example.COM", 993, "Nfe@Empresa.com.br"), b = ChaveCaixa("outro", 143, "x");
    EXPECT_EQ("nfe@empresa.com.br@mail.example.com:993", a);
    ImapExaminadas m;
    m.Carrega(arquivo);  // no file yet: nothing remembered
    for (std::uint32_t uid = 1; uid <= 10'000; ++uid) m.Anota(a, 77, uid);
    m.Anota(b, 5, 3);
    m.Anota(b, 0, 4);  // no UIDVALIDITY: nothing is remembered
    m.Salva(arquivo);
    // Ten thousand notes collapse into one range, and the note made with UIDVALIDITY 0 leaves no
    // line.
    EXPECT_EQ((std::vector<std::string>{a + "|77|1-10000", b + "|5|3"}), ReadTextLines(arquivo));

    ImapExaminadas lida;
    // Damaged lines are skipped on loading without losing the good ones before them, and without
    // marking the memory as altered.
    t.Write("LMImap.uid", TempDir::Read(arquivo) + "damaged|line\r\nc|x|1\r\n");
    lida.Carrega(arquivo);
    EXPECT_TRUE(lida.Examinada(a, 77, 10'000));
    EXPECT_FALSE(lida.Examinada(a, 78, 10'000)) << "another UIDVALIDITY names other messages";
    EXPECT_FALSE(lida.Examinada(b, 5, 4));
    EXPECT_FALSE(lida.Alterada());
    EXPECT_EQ("1:10000", lida.ConjuntoImap(a, 77));
    EXPECT_EQ("", lida.ConjuntoImap(a, 78));

    // Mantem intersects and adds nothing: 20000 was not remembered, so only 2, 5 and 9999 remain.
    lida.Mantem(a, 77, {2, 5, 9'999, 20'000});
    EXPECT_TRUE(lida.Examinada(a, 77, 5));
    EXPECT_FALSE(lida.Examinada(a, 77, 6)) << "read meanwhile: forgotten";
    // A different UIDVALIDITY discards what was kept under 5, so mailbox b disappears from the
    // file.
    lida.Mantem(b, 6, {3});
    EXPECT_FALSE(lida.Examinada(b, 6, 3));
    EXPECT_FALSE(lida.Examinada(b, 5, 3));
    lida.Salva(arquivo);
    EXPECT_EQ((std::vector<std::string>{a + "|77|2,5,9999"}), ReadTextLines(arquivo));
}

}  // namespace
}  // namespace lumbra::test
