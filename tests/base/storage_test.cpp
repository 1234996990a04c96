#include "base/storage.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class StorageDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "vorn-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

    // Every name in the folder that is not one of the expected ones.
    std::vector<std::string> leftovers(std::initializer_list<std::string> expected) const {
        std::vector<std::string> extra;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
        }
        return extra;
    }

    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    fs::path dir;
};

TEST(StorageDirFrom, FirstNonBlankVariableWins) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {{{"ANDROID_VORN_DATA", "/d"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/d")},
        {{{"ANDROID_VORN_DATA", " /d "}, {"HOME", "/h"}}, fs::path(" /d ")},
        {{{"ANDROID_VORN_DATA", "   "}, {"HOME", "/h"}}, fs::path("/h/.local/share/android-vorn")},
        {{{"ANDROID_VORN_DATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/x/android-vorn")},
        {{{"XDG_DATA_HOME", "\t"}, {"HOME", "/h"}}, fs::path("/h/.local/share/android-vorn")},
        {{{"HOME", "/h"}}, fs::path("/h/.local/share/android-vorn")},
        {{{"HOME", " "}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = storage::dir_from([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(got, c.expected) << (c.expected ? c.expected->string() : "none");
    }
}

TEST_F(StorageDir, WriteKeepsTheOldContentAsBackupAndLeavesNoTemporary) {
    const fs::path target = dir / "versions.json";
    put(target, "old");
    ASSERT_TRUE(storage::write_at(target, "new content").ok());
    EXPECT_EQ(slurp(target), "new content");
    EXPECT_EQ(slurp(dir / "versions.json.bak"), "old");
    EXPECT_TRUE(leftovers({"versions.json", "versions.json.bak"}).empty());

    // The next write replaces the older backup.
    ASSERT_TRUE(storage::write_at(target, "third").ok());
    EXPECT_EQ(slurp(target), "third");
    EXPECT_EQ(slurp(dir / "versions.json.bak"), "new content");
}

TEST_F(StorageDir, NewFileGetsItsFoldersAndNoBackup) {
    const fs::path target = dir / "a" / "b" / "fresh.json";
    ASSERT_TRUE(storage::write_at(target, "").ok());
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(slurp(target), "");
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "fresh.json.bak"));
}

TEST_F(StorageDir, FolderThatIsAFileIsReported) {
    put(dir / "plain", "x");
    auto r = storage::write_at(dir / "plain" / "f.json", "y");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "建不了目录 " + (dir / "plain").string());
    EXPECT_EQ(slurp(dir / "plain"), "x");
}

TEST_F(StorageDir, ReplacingAPrivateFileKeepsItPrivate) {
    const fs::path target = dir / "secret";
    put(target, "old");
    ::chmod(target.c_str(), 0600);
    ASSERT_TRUE(storage::write_at(target, "new").ok());
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "secret.bak"), 0600u);
}

TEST_F(StorageDir, FailedRenameRemovesTheTemporary) {
    const fs::path target = dir / "taken";
    fs::create_directory(target);
    put(target / "inside", "x");
    auto r = storage::write_at(target, "data");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("替换不了 " + target.string() + "：", 0), 0u) << r.error();
    EXPECT_TRUE(leftovers({"taken"}).empty());
}

TEST_F(StorageDir, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
    const fs::path target = dir / "big.bin";
    put(target, "old");
    // A child with a small file-size limit, so the write really fails.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = storage::write_at(target, std::string(100'000, 'x'));
        bool expected = !r.ok() && r.error().rfind("写不了 " + target.string() + ".tmp-", 0) == 0;
        ::_exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_TRUE(leftovers({"big.bin", "big.bin.bak"}).empty());
}

TEST_F(StorageDir, TemporaryNamesCountUpWithinTheProcess) {
    EXPECT_EQ(storage::temp_stamp(0, 1000), uint64_t{1000} << 24);
    EXPECT_EQ(storage::temp_stamp(1, 1000), (uint64_t{1000} << 24) + 1);

    // A name too long for one more suffix makes the temporary file fail, and
    // its name shows in the error.
    const fs::path target = dir / std::string(250, 'n');
    auto number_in = [&](const Result<void>& r) -> uint64_t {
        std::string prefix = "写不了 " + target.string() + ".tmp-";
        EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
        return std::stoull(r.error().substr(prefix.size()));
    };
    uint64_t first = number_in(storage::write_at(target, "a"));
    uint64_t second = number_in(storage::write_at(target, "b"));
    EXPECT_EQ(second, first + 1);
    const uint64_t pid_bits = static_cast<uint64_t>(::getpid()) << 24;
    EXPECT_LT(first ^ pid_bits, uint64_t{1} << 24);
}

TEST_F(StorageDir, ConcurrentWritersNeverShareATemporary) {
    const fs::path shared = dir / "shared.json";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string body(2000 + t, static_cast<char>('a' + t));
                if (!storage::replace_file(shared, body).ok()) ++failures;
                if (!storage::write_at(dir / ("own-" + std::to_string(t)), body).ok()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    std::string last = slurp(shared);
    ASSERT_GE(last.size(), 2000u);
    EXPECT_EQ(last, std::string(last.size(), last[0]));  // one writer's whole content
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

TEST_F(StorageDir, ReadAtFoldsFailuresIntoNone) {
    put(dir / "ok.txt", "中文\nline");
    put(dir / "bad.txt", "a\xff");
    EXPECT_EQ(storage::read_at(dir / "ok.txt"), "中文\nline");
    EXPECT_EQ(storage::read_at(dir / "bad.txt"), std::nullopt);
    EXPECT_EQ(storage::read_at(dir / "missing"), std::nullopt);
    EXPECT_EQ(storage::read_at(dir), std::nullopt);
    put(dir / "empty", "");
    EXPECT_EQ(storage::read_at(dir / "empty"), "");
}

TEST_F(StorageDir, FileCreatesAPrivateDataDirectory) {
    const fs::path data = dir / "share" / "android-vorn";
    auto f = storage::file_under(data, "agent.log");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, data / "agent.log");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(mode_of(data), 0700u);

    // An existing folder is used as it is.
    ::chmod(data.c_str(), 0755);
    EXPECT_EQ(storage::file_under(data, "x"), data / "x");
    EXPECT_EQ(mode_of(data), 0755u);

    put(dir / "blocker", "");
    EXPECT_EQ(storage::file_under(dir / "blocker" / "sub", "x"), std::nullopt);
    EXPECT_EQ(storage::file_under(dir / "blocker", "x"), std::nullopt);
    EXPECT_EQ(storage::file_under(std::nullopt, "x"), std::nullopt);
}

TEST(StorageDataDir, IsDecidedOnceForTheProcess) {
    auto first = storage::data_dir();
    const char* old = std::getenv("ANDROID_VORN_DATA");
    std::string saved = old ? old : "";
    ::setenv("ANDROID_VORN_DATA", "/somewhere/else", 1);
    EXPECT_EQ(storage::data_dir(), first);
    if (old) {
        ::setenv("ANDROID_VORN_DATA", saved.c_str(), 1);
    } else {
        ::unsetenv("ANDROID_VORN_DATA");
    }
}

}  // namespace

TEST(StoragePrivate, NewAndReplacedFilesAreTheUsersAlone) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vorn-private-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path file = dir / "inner" / "secret.txt";
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(storage::replace_private(file, "one").ok());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir / "inner").permissions() & fs::perms::all, fs::perms::owner_all);
    // A file someone left world-readable becomes private on the next write.
    fs::permissions(file, fs::perms::all);
    ASSERT_TRUE(storage::replace_private(file, "two").ok());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(*storage::read_at(file), "two");
    // A plain replacement of a new file follows the mode it is given.
    ASSERT_TRUE(storage::replace_file(dir / "plain.txt", "x").ok());
    EXPECT_EQ(fs::status(dir / "plain.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ::umask(old_mask);
    fs::remove_all(dir);
}

// Files read whole: only regular files, never more than the limit, so a FIFO
// or a device put in place of a record can neither block nor fill memory.
TEST_F(StorageDir, ReadWholeRefusesWhatCouldBlockOrNeverEnd) {
    using Status = storage::Whole::Status;
    put(dir / "small", "12345");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directory(dir / "folder");
    struct Case {
        std::string name;
        size_t most;
        Status status;
        std::string bytes;
        std::string why;  // after the path
    };
    const Case cases[] = {
        {"small", 5, Status::ok, "12345", ""},
        {"small", 4, Status::refused, "", " 超过 0 MB"},
        {"missing", 5, Status::missing, "", ""},
        {"fifo", 5, Status::refused, "", " 不是普通文件"},
        {"zero", 5, Status::refused, "", " 不是普通文件"},
        {"folder", 5, Status::refused, "", " 不是普通文件"},
    };
    for (const auto& c : cases) {
        auto w = storage::read_whole(dir / c.name, c.most);
        EXPECT_EQ(w.status, c.status) << c.name;
        EXPECT_EQ(w.bytes, c.bytes) << c.name;
        EXPECT_EQ(w.why, c.why.empty() ? "" : (dir / c.name).string() + c.why) << c.name;
    }
    put(dir / "big", std::string(storage::RECORD_MOST + 1, 'x'));
    EXPECT_EQ(storage::read_at(dir / "big"), std::nullopt);
    EXPECT_EQ(storage::read_at(dir / "fifo"), std::nullopt);
}

TEST_F(StorageDir, KeepPrivateTightensOnlyTheProgramsOwnFolders) {
    struct Case {
        std::string folder;
        mode_t folder_after;
    };
    const Case cases[] = {{".android-vorn", 0700}, {"android-vorn", 0700}, {"Documents", 0755}};
    for (const auto& c : cases) {
        const fs::path folder = dir / c.folder;
        fs::create_directory(folder);
        put(folder / "history", "x");
        ::chmod(folder.c_str(), 0755);
        ::chmod((folder / "history").c_str(), 0664);
        storage::keep_private(folder / "history");
        EXPECT_EQ(mode_of(folder / "history"), 0600u) << c.folder;
        EXPECT_EQ(mode_of(folder), c.folder_after) << c.folder;
    }
    storage::keep_private(dir / "missing");  // nothing to do, nothing made
    EXPECT_FALSE(fs::exists(dir / "missing"));
}
