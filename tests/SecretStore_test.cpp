#include "common/platform/SecretStore.h"

#include "common/Error.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumbra {
namespace {

namespace fs = std::filesystem;

// Points the machine key at a file of the test's own and puts the variable back afterwards.
class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv(kVariavelChaveMaquina)) saved_ = old;
        UseKey(KeyPath("a"));
    }
    void TearDown() override {
        if (saved_) setenv(kVariavelChaveMaquina, saved_->c_str(), 1);
        else unsetenv(kVariavelChaveMaquina);
    }

    // A key file two missing folders deep, so that creation has folders to make.
    fs::path KeyPath(const std::string& name) const { return dir_.path() / name / "keys" / "machine.key"; }
    static void UseKey(const fs::path& file) { setenv(kVariavelChaveMaquina, file.c_str(), 1); }

    static unsigned Mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    // Expects AbreSenha to refuse the value, with a message that gives away nothing of it.
    static void ExpectRefused(const std::string& value, const std::string& password) {
        SCOPED_TRACE("value: " + value);
        try {
            AbreSenha(value);
            ADD_FAILURE() << "opened a value that must be refused";
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_FALSE(message.empty());
            EXPECT_EQ(message.find(value), std::string::npos) << message;
            const std::string payload = value.substr(kPrefixoSenhaLinux.size());
            if (payload.size() >= 4) {
                EXPECT_EQ(message.find(payload), std::string::npos) << message;
            }
            if (!password.empty()) {
                EXPECT_EQ(message.find(password), std::string::npos) << message;
            }
        }
    }

    test::TempDir dir_;
    std::optional<std::string> saved_;
};

TEST_F(SecretStoreTest, RoundTripsAnyPassword) {
    const std::vector<std::string> passwords = {
        "segredo",
        "",
        "Ação Çedilha ü € 日本",
        "has|pipe \"quotes\" blanks = and #hash",
        std::string("nul\0inside", 10),
        std::string(1000, 'x'),
    };
    for (const std::string& clear : passwords) {
        SCOPED_TRACE("password of " + std::to_string(clear.size()) + " bytes");
        const std::string stored = ProtegeSenha(clear);
        EXPECT_TRUE(stored.starts_with(kPrefixoSenhaLinux)) << stored;
        EXPECT_TRUE(SenhaProtegida(stored));
        // Must pass through an instruction line untouched.
        EXPECT_EQ(stored.find_first_of(" \t|\"\r\n"), std::string::npos) << stored;
        if (!clear.empty()) {
            EXPECT_EQ(stored.find(clear), std::string::npos);
        }
        EXPECT_EQ(AbreSenha(stored), clear);
    }
}

TEST_F(SecretStoreTest, ClearValuesComeBackUnchangedWithoutTouchingTheKey) {
    for (const std::string clear : {"", "senha", "lmp1:abc", "LMP1", " LMP1:AAAA", "XLMPW:AAAA"}) {
        SCOPED_TRACE(clear);
        EXPECT_FALSE(SenhaProtegida(clear));
        EXPECT_EQ(AbreSenha(clear), clear);
    }
    EXPECT_FALSE(fs::exists(KeyPath("a").parent_path()));
}

TEST_F(SecretStoreTest, EachProtectionIsDifferent) {
    const std::string first = ProtegeSenha("mesma senha");
    const std::string second = ProtegeSenha("mesma senha");
    EXPECT_NE(first, second);
    EXPECT_EQ(AbreSenha(first), "mesma senha");
    EXPECT_EQ(AbreSenha(second), "mesma senha");
}

TEST_F(SecretStoreTest, AlteredOrCutValuesAreRefusedWithoutGivingThemAway) {
    const std::string password = "Sup3rSecreta";
    const std::string stored = ProtegeSenha(password);
    const std::size_t start = kPrefixoSenhaLinux.size();

    // Every single-character change anywhere after the prefix.
    for (std::size_t i = start; i < stored.size(); ++i) {
        std::string altered = stored;
        altered[i] = altered[i] == 'A' ? 'B' : 'A';
        ExpectRefused(altered, password);
    }
    // Cut short at several places, down to the bare prefix.
    for (std::size_t keep : {stored.size() - 1, stored.size() - 4, start + 40, start + 4, start})
        ExpectRefused(stored.substr(0, keep), password);
    // Not base64, extra bytes, and the Windows form.
    ExpectRefused(std::string(kPrefixoSenhaLinux) + "@@@@", password);
    ExpectRefused(stored + "AAAA", password);
    ExpectRefused(stored + " ", password);
    ExpectRefused(std::string(kPrefixoSenhaWindows) + stored.substr(start), password);

    EXPECT_EQ(AbreSenha(stored), password);
}

TEST_F(SecretStoreTest, KeyFileIsCreatedPrivateOnceAndReused) {
    const fs::path key = KeyPath("a");
    ASSERT_FALSE(fs::exists(key.parent_path().parent_path()));

    const std::string stored = ProtegeSenha("primeira");
    ASSERT_TRUE(fs::is_regular_file(key));
    EXPECT_EQ(Mode(key), 0600u);
    EXPECT_EQ(Mode(key.parent_path()), 0700u);
    EXPECT_EQ(Mode(key.parent_path().parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(key), 32u);
    const std::string bytes = test::TempDir::Read(key);

    const std::string again = ProtegeSenha("segunda");
    EXPECT_EQ(test::TempDir::Read(key), bytes);
    EXPECT_EQ(AbreSenha(stored), "primeira");
    EXPECT_EQ(AbreSenha(again), "segunda");

    // Nothing but the key is left in its folder (no temporary files).
    std::vector<fs::path> entries(fs::directory_iterator(key.parent_path()), fs::directory_iterator());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], key);
}

TEST_F(SecretStoreTest, ExistingFolderKeepsItsPermissions) {
    const fs::path folder = dir_.path() / "shared";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    UseKey(folder / "machine.key");
    ProtegeSenha("x");
    EXPECT_EQ(Mode(folder), 0755u);
    EXPECT_EQ(Mode(folder / "machine.key"), 0600u);
}

TEST_F(SecretStoreTest, ValueFromAnotherKeyIsRefused) {
    const std::string underA = ProtegeSenha("senha da máquina A");
    UseKey(KeyPath("b"));
    const std::string underB = ProtegeSenha("senha da máquina B");
    ExpectRefused(underA, "senha da máquina A");
    EXPECT_EQ(AbreSenha(underB), "senha da máquina B");

    UseKey(KeyPath("a"));
    EXPECT_EQ(AbreSenha(underA), "senha da máquina A");
    ExpectRefused(underB, "senha da máquina B");
}

TEST_F(SecretStoreTest, MissingKeyIsAnErrorAndIsNotCreatedByOpening) {
    const std::string stored = ProtegeSenha("perdida");
    UseKey(KeyPath("gone"));
    ExpectRefused(stored, "perdida");
    EXPECT_FALSE(fs::exists(KeyPath("gone").parent_path()));
}

TEST_F(SecretStoreTest, KeyFileOfTheWrongSizeIsAnError) {
    const std::string stored = ProtegeSenha("senha");
    for (const std::string& content : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
        const fs::path key = dir_.Write("bad/machine.key", content);
        UseKey(key);
        try {
            ProtegeSenha("outra");
            ADD_FAILURE() << "accepted a key of " << content.size() << " bytes";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(key.string()), std::string::npos) << e.what();
        }
        EXPECT_THROW(AbreSenha(stored), Error);
        EXPECT_EQ(test::TempDir::Read(key), content);  // never replaced
    }
}

// Programs that start together and all find no key must end up sharing one key.
TEST_F(SecretStoreTest, RacingCreatorsEndWithOneKey) {
    constexpr int kRounds = 20;
    constexpr int kThreads = 6;
    for (int round = 0; round < kRounds; ++round) {
        UseKey(KeyPath("race" + std::to_string(round)));
        std::atomic<int> ready{0};
        std::vector<std::string> stored(kThreads);
        std::vector<std::string> errors(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                try {
                    stored[t] = ProtegeSenha("senha " + std::to_string(t));
                } catch (const Error& e) {
                    errors[t] = e.what();
                }
            });
        }
        for (auto& th : threads) th.join();
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(errors[t], "") << "round " << round;
            EXPECT_EQ(AbreSenha(stored[t]), "senha " + std::to_string(t)) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace lumbra
