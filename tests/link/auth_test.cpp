// The session token: its file, its shape and its reading back from the phone.

#include "link/auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "link/adb.hpp"

namespace fs = std::filesystem;

namespace {

// A private HOME for the token file, restored afterwards.
class TokenHome : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        home_ = fs::temp_directory_path() / ("vorn-auth-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
        else ::unsetenv("HOME");
        fs::remove_all(home_);
    }
    void write_token_file(const std::string& text) {
        fs::create_directories(home_ / ".android-vorn");
        std::ofstream(home_ / ".android-vorn" / "session") << text;
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    fs::path home_;
    std::optional<std::string> old_home_;
};

}  // namespace

TEST_F(TokenHome, FileIsPrivateAndReadsBackTrimmed) {
    ::umask(022);
    auth::remember("  0123456789abcdef0123456789abcdef \n");
    const fs::path file = home_ / ".android-vorn" / "session";
    EXPECT_EQ(mode_of(home_ / ".android-vorn"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    std::ifstream in(file);
    std::string whole((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(whole, "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(auth::current(), "0123456789abcdef0123456789abcdef");

    // Replacing it leaves no temporary files and keeps it private.
    auth::remember("fedcba9876543210fedcba9876543210");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / ".android-vorn"), fs::directory_iterator()), 1);

    auth::forget();
    EXPECT_EQ(auth::current(), std::nullopt);
    auth::forget();  // a missing file is fine
}

TEST_F(TokenHome, BlankOrMissingFileHasNoToken) {
    EXPECT_EQ(auth::current(), std::nullopt);
    write_token_file("\n");
    EXPECT_EQ(auth::current(), std::nullopt);
    write_token_file("abc\n   ");
    EXPECT_EQ(auth::current(), "abc");
}

TEST(AuthToken, FreshTokensAreDistinctLowerHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string t = auth::new_token();
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(AuthToken, PhoneSessionFileGivesTheTokenMember) {
    struct Case {
        std::string json;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {R"({"token":"0123456789abcdef0123456789abcdef","pid":123,"port":27183})",
         "0123456789abcdef0123456789abcdef"},
        {R"({"pid":1,"token":"abc"})", "abc"},
        {R"({"token": "abc"})", std::nullopt},
        {R"({"token":""})", std::nullopt},
        {R"({"token":"abc)", "abc"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adb::parse_session_token(c.json), c.token) << c.json;
}

TEST_F(TokenHome, ALoosenedTokenFileIsMadePrivateWhenItIsRead) {
    write_token_file("0123456789abcdef0123456789abcdef\n");
    ::chmod((home_ / ".android-vorn").c_str(), 0755);
    ::chmod((home_ / ".android-vorn" / "session").c_str(), 0644);
    EXPECT_EQ(auth::current(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(mode_of(home_ / ".android-vorn" / "session"), 0600u);
    EXPECT_EQ(mode_of(home_ / ".android-vorn"), 0700u);
}

// Each phone's token in a file of its own that every process finds: private,
// named so no two serials meet and none leaves the folder.
TEST_F(TokenHome, EachPhonesTokenIsKeptInAPrivateFileOfItsOwn) {
    struct Case {
        std::string serial, token;
    } cases[] = {
        {"R58M", "00000000000000000000000000000001"},
        {"127.0.0.2:5555", "00000000000000000000000000000002"},
        {"127.0.0.2_5555", "00000000000000000000000000000003"},
        {"127.0.0.2%3A5555", "00000000000000000000000000000004"},
        {"..", "00000000000000000000000000000005"},
        {"[fe80::1]:5555", "00000000000000000000000000000006"},
    };
    for (const auto& c : cases) auth::remember_for(c.serial, c.token);
    auth::forget();  // what this process kept goes; the files stay
    const fs::path folder = home_ / ".android-vorn" / "tokens";
    EXPECT_EQ(mode_of(folder), 0700u);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
    }
    EXPECT_EQ(files, std::size(cases));
    for (const auto& c : cases) EXPECT_EQ(auth::for_phone(c.serial), c.token) << c.serial;
    // Nothing was put in the token file, and nothing outside the folder.
    EXPECT_FALSE(auth::current());
    EXPECT_FALSE(fs::exists(home_ / ".android-vorn" / "session"));
    auth::forget();
}
