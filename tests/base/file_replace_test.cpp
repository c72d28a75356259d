// Files replaced in one step: the old bytes or the new, a leftover temporary file replaced, the
// permissions asked for, links never written through, and reads bounded.
#include "base/FileReplace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Tarvik::detail {
namespace {

// Gives each test a directory of its own with a random name, and removes it with all its contents
// afterwards, links and leftovers included.
class FileReplaceTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        std::random_device random;
        dir = std::filesystem::temp_directory_path() /
              ("tarvik-replace-test-" + std::to_string(random()));
        // create_directory returns false for a directory that exists already, so a clash of names
        // fails the test instead of mixing two runs' files.
        ASSERT_TRUE(std::filesystem::create_directory(dir));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).generic_string(); }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Passes the text's bytes on and returns the plain result: 0 on success, otherwise an errno
    // value such as ENOENT.
    static int Replace(const std::string& path, const std::string& text, FileAccess access) {
        return ReplaceWholeFile(path, reinterpret_cast<const std::uint8_t*>(text.data()),
                                text.size(), access);
    }
};

TEST_F(FileReplaceTest, ReplacesWholeAndLeavesNoTemporaryFile) {
    const std::string file = Path("out.bin");
    ASSERT_EQ(Replace(file, "first", FileAccess::AsBefore), 0);
    EXPECT_EQ(Slurp(file), "first");
    std::string named;
    // The length 6 leaves out the literal's closing zero. The callback notes the temporary file's
    // name, which is checked once the call is over.
    ASSERT_EQ(
        ReplaceWholeFile(file, reinterpret_cast<const std::uint8_t*>("second"), 6,
                         FileAccess::AsBefore, [&](const std::string& name) { named = name; }),
        0);
    EXPECT_EQ(Slurp(file), "second");
    // rfind with start 0 can match only at the beginning, so this asks for a prefix: the temporary
    // file lies beside the target, hidden by its leading dot.
    EXPECT_EQ(named.rfind(Path(".out.bin."), 0), 0u) << named;
    EXPECT_FALSE(std::filesystem::exists(named));
    EXPECT_EQ(Replace(Path("none/out.bin"), "x", FileAccess::AsBefore), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(Path("none")));

    // What a killed writer left goes; a file that merely looks like one stays.
    std::ofstream(Path(".out.bin.0123456789abcdef.tmp")) << "left by a killed writer";
    // It lacks the sixteen digits between the target's name and .tmp, so it must not count as a
    // leftover.
    std::ofstream(Path(".out.bin.tmp")) << "planted";
    std::ofstream(Path(".other.bin.0123456789abcdef.tmp")) << "another file's";
    RemoveLeftovers(file);
    EXPECT_FALSE(std::filesystem::exists(Path(".out.bin.0123456789abcdef.tmp")));
    EXPECT_EQ(Slurp(Path(".out.bin.tmp")), "planted");
    EXPECT_TRUE(std::filesystem::exists(Path(".other.bin.0123456789abcdef.tmp")));

    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(ReadWholeFile(file, bytes, 100), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second");
    // The file has 6 bytes and the limit is 5. The vector still holds the earlier read's bytes
    // here, and the refusal has to empty it.
    EXPECT_EQ(ReadWholeFile(file, bytes, 5), EFBIG);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(ReadWholeFile(Path("missing"), bytes, 5), ENOENT);
    ASSERT_EQ(RemoveFile(file), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(RemoveFile(file), 0);  // nothing to remove
}

#ifndef _WIN32
TEST_F(FileReplaceTest, PermissionsAreTheOwnersOrAsBefore) {
    const std::string secret = Path("journal");
    // The umask belongs to the whole process. Zero makes the modes below the ones that were asked
    // for; the old mask is put back at the end.
    const mode_t mask = ::umask(0);
    ASSERT_EQ(Replace(secret, "kept", FileAccess::OwnerOnly), 0);
    const std::string plain = Path("plain");
    ASSERT_EQ(Replace(plain, "a", FileAccess::AsBefore), 0);
    struct stat info {};
    ASSERT_EQ(::stat(plain.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);  // the umask (0 here) leaves all of 0666
    // 0640 is neither the 0666 of a new file nor the 0600 of OwnerOnly, so seeing it again proves
    // that it was taken from the replaced file.
    ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
    ASSERT_EQ(Replace(plain, "b", FileAccess::AsBefore), 0);
    ASSERT_EQ(::stat(plain.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::umask(mask);
}

TEST_F(FileReplaceTest, ALinkIsReplacedOrRefusedNeverWrittenThrough) {
    std::ofstream(Path("target")) << "precious";
    ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
    std::vector<std::uint8_t> bytes;
    // The target is readable and within the limit; the link alone is the reason for the refusal.
    EXPECT_EQ(ReadWholeFile(Path("link"), bytes, 100), ELOOP);
    // The new file takes over the link's own name, so the link goes and its target keeps its
    // bytes.
    ASSERT_EQ(Replace(Path("link"), "new", FileAccess::AsBefore), 0);
    EXPECT_EQ(Slurp(Path("target")), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(Path("link")));
    EXPECT_EQ(Slurp(Path("link")), "new");
    // A link planted under a guessable temporary name is never followed.
    ASSERT_EQ(::symlink(Path("target").c_str(), Path(".other.tmp").c_str()), 0);
    ASSERT_EQ(Replace(Path("other"), "mine", FileAccess::AsBefore), 0);
    EXPECT_EQ(Slurp(Path("target")), "precious");
    EXPECT_EQ(Slurp(Path("other")), "mine");
    // The planted link is still there: its name was neither used nor cleaned away.
    EXPECT_TRUE(std::filesystem::is_symlink(Path(".other.tmp")));
}
#endif

}  // namespace
}  // namespace Tarvik::detail
