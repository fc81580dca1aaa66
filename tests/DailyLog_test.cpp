// The daily activity log.

#include "common/DailyLog.h"
#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"
#include "support/LocalTime.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <ctime>

namespace lumbra::test {
namespace {


TEST(DailyLog, OneFilePerDayWithTimeStampedLines) {
    TempDir dir;
    EscreveLogDiario(dir.folder(), "antes da meia-noite", Local(2017, 4, 19, 23, 59, 59));
    EscreveLogDiario(dir.folder(), "depois\r\nsegunda linha", Local(2017, 4, 20, 0, 0, 1));
    EXPECT_EQ("[23:59:59] antes da meia-noite\r\n", TempDir::Read(dir.path() / "LMSrv20170419.log"));
    EXPECT_EQ("[00:00:01] depois\r\nsegunda linha\r\n", TempDir::Read(dir.path() / "LMSrv20170420.log"));
}

TEST(DailyLog, KeepsOtherWritersLinesAndTheirEncoding) {
    TempDir dir;
    dir.Write("LMSrv20170419.log", "\xEF\xBB\xBF[10:00:00] linha do atualizador\r\n");
    EscreveLogDiario(dir.folder(), "Serviço", Local(2017, 4, 19, 10, 0, 5));
    EXPECT_EQ("\xEF\xBB\xBF[10:00:00] linha do atualizador\r\n[10:00:05] Servi\xC3\xA7o\r\n",
              TempDir::Read(dir.path() / "LMSrv20170419.log"));

    EscreveLogDiario(dir.folder(), "Serviço", Local(2017, 4, 21, 8, 0, 0));
    EXPECT_EQ("[08:00:00] Servi\xE7o\r\n", TempDir::Read(dir.path() / "LMSrv20170421.log"));
}

TEST(DailyLog, AnotherWritersLinesBetweenTwoOfOursStay) {
    TempDir dir;
    EscreveLogDiario(dir.folder(), "um", Local(2017, 4, 19, 10, 0, 0));
    // Another program adds a line, even one without its line end, between two of ours.
    std::ofstream(dir.path() / "LMSrv20170419.log", std::ios::app | std::ios::binary) << "[10:00:01] atualizador";
    EscreveLogDiario(dir.folder(), "dois", Local(2017, 4, 19, 10, 0, 2));
    EscreveLogDiario(dir.folder(), "tres", Local(2017, 4, 19, 10, 0, 3));
    EXPECT_EQ("[10:00:00] um\r\n[10:00:01] atualizador\r\n[10:00:02] dois\r\n[10:00:03] tres\r\n",
              TempDir::Read(dir.path() / "LMSrv20170419.log"));
    // A file replaced under the same name is read afresh: its own encoding is kept.
    dir.Write("LMSrv20170419.log", "\xEF\xBB\xBFnovo\r\n");
    EscreveLogDiario(dir.folder(), "ação", Local(2017, 4, 19, 10, 0, 4));
    EXPECT_EQ("\xEF\xBB\xBFnovo\r\n[10:00:04] a\xC3\xA7\xC3\xA3o\r\n", TempDir::Read(dir.path() / "LMSrv20170419.log"));
}

// Descriptors of this process open on `file`.
int AbertosEm(const std::filesystem::path& file) {
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        n += std::filesystem::read_symlink(fd.path(), ec) == file;
    }
    return n;
}

TEST(DailyLog, DuringACycleTheFileStaysOpenYetEveryWriterAndReplacementIsHonoured) {
    TempDir dir;
    const auto file = dir.path() / "LMSrv20170419.log";
    {
        AcrescimosAbertos ciclo;
        EscreveLogDiario(dir.folder(), "um", Local(2017, 4, 19, 10, 0, 0));
        EXPECT_EQ(1, AbertosEm(file)) << "kept open between lines";
        std::ofstream(file, std::ios::app | std::ios::binary) << "[10:00:01] atualizador";
        EscreveLogDiario(dir.folder(), "dois", Local(2017, 4, 19, 10, 0, 2));
        EXPECT_EQ("[10:00:00] um\r\n[10:00:01] atualizador\r\n[10:00:02] dois\r\n", TempDir::Read(file));

        // Deleted by someone: the next line starts the file again.
        std::filesystem::remove(file);
        EscreveLogDiario(dir.folder(), "tres", Local(2017, 4, 19, 10, 0, 3));
        EXPECT_EQ("[10:00:03] tres\r\n", TempDir::Read(file));
        // Replaced by a rename: the new file gets the line, in its own encoding.
        WriteBytesAtomic(file, "\xEF\xBB\xBFnovo\r\n");
        EscreveLogDiario(dir.folder(), "ação", Local(2017, 4, 19, 10, 0, 4));
        EXPECT_EQ("\xEF\xBB\xBFnovo\r\n[10:00:04] a\xC3\xA7\xC3\xA3o\r\n", TempDir::Read(file));
        // The next day goes to its own file.
        EscreveLogDiario(dir.folder(), "amanha", Local(2017, 4, 20, 0, 0, 1));
        EXPECT_EQ("[00:00:01] amanha\r\n", TempDir::Read(dir.path() / "LMSrv20170420.log"));
    }
    EXPECT_EQ(0, AbertosEm(file)) << "closed when the cycle ends";
    EXPECT_EQ(0, AbertosEm(dir.path() / "LMSrv20170420.log"));
}

TEST(DailyLog, AnUnwritableFolderCostsTheLineAndNothingElse) {
    EXPECT_NO_THROW(EscreveLogDiario("/proc/nao-existe/", "perdida", std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace lumbra::test
