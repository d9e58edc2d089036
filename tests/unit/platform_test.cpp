// The operating-system layer, on whichever system the test was built for: the same expectations
// hold on Linux and on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/interfaces.hpp"
#include "platform/os_error.hpp"
#include "platform/text.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

fs::path from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// A fresh folder whose name has blanks and letters beyond ASCII, removed afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / from_utf8("norvale Göteborg ünï " + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return utf8(dir_ / from_utf8(name)); }
  fs::path dir_;
};

std::string read_all(platform::File& file) {
  std::string out;
  char buffer[7];  // small, so a read ends mid-file
  for (;;) {
    auto n = file.read(buffer);
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

TEST_F(ScratchDir, FilesKeepEveryByteUnderAnyLetterOfTheirName) {
  const std::string bytes = std::string("{\n  \"type\": \"offer\",\r\n\x1a\0\xff end\n", 31);
  const auto name = path("signal file ÅÄÖ ñ 日本.json");
  {
    auto file = platform::File::create_for_writing(name);
    ASSERT_TRUE(file) << platform::os_error_message(file.error());
    ASSERT_TRUE(file->write_all(bytes));
    ASSERT_TRUE(file->close());
  }
  EXPECT_EQ(fs::file_size(from_utf8(name)), bytes.size()) << "no line-end translation";
  auto file = platform::File::open_for_reading(name);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_all(*file), bytes);

  // Writing again empties the file first.
  auto again = platform::File::create_for_writing(name);
  ASSERT_TRUE(again && again->write_all("x") && again->close());
  auto reread = platform::File::open_for_reading(name);
  ASSERT_TRUE(reread);
  EXPECT_EQ(read_all(*reread), "x");
}

TEST_F(ScratchDir, MissingFilesAndFoldersReadAsNotFound) {
  for (const auto& name : {path("absent.json"), path("no such folder/offer.json")}) {
    auto read = platform::File::open_for_reading(name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(platform::os_error_kind(read.error()), "NotFound") << name;
    EXPECT_FALSE(platform::os_error_message(read.error()).empty());
  }
  auto write = platform::File::create_for_writing(path("no such folder/answer.json"));
  ASSERT_FALSE(write);
  EXPECT_EQ(platform::os_error_kind(write.error()), "NotFound");
}

TEST(PlatformInterfaces, OffersOnlyUpInterfacesThatAreNeitherLoopbackNorLinkLocal) {
  using platform::InterfaceAddress;
  const auto a = [](const char* text) { return asio::ip::make_address_v4(text); };
  const std::vector<InterfaceAddress> listed = {
      {a("127.0.0.1"), true},    {a("10.0.0.2"), true},  {a("169.254.7.1"), true},
      {a("192.168.1.5"), false}, {a("0.0.0.0"), true},   {a("100.64.3.4"), true},
      {a("10.0.0.2"), true},     {a("127.5.5.5"), true}, {a("169.253.0.1"), true},
  };
  const std::vector<asio::ip::address_v4> expected = {a("10.0.0.2"), a("100.64.3.4"), a("169.253.0.1")};
  EXPECT_EQ(platform::usable_ipv4_addresses(listed), expected);
}

TEST(PlatformInterfaces, TheSystemListAnswersAndKeepsToTheRule) {
  auto listed = platform::list_interface_addresses();
  ASSERT_TRUE(listed) << platform::os_error_message(listed.error());
  auto usable = platform::usable_ipv4_addresses();
  ASSERT_TRUE(usable);
  for (const auto& address : *usable) EXPECT_FALSE(address.is_loopback()) << address.to_string();
}

// Both ends of a pipe, as C descriptors like the standard streams.
struct Pipe {
  Pipe() {
#ifdef _WIN32
    ok = _pipe(fds, 65536, _O_BINARY) == 0;
#else
    ok = ::pipe(fds) == 0;
#endif
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_end(int which) {
    if (fds[which] < 0) return;
#ifdef _WIN32
    _close(fds[which]);
#else
    ::close(fds[which]);
#endif
    fds[which] = -1;
  }
  int fds[2] = {-1, -1};
  bool ok = false;
};

TEST(PlatformConsole, StreamsCarryBytesUnchangedAndEndCleanly) {
  platform::prepare_standard_streams();
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  const std::string line = "NORVALE=PASS\nGöteborg\r\n";
  ASSERT_EQ(platform::write_all(pipe.fds[1], line), 0);
  pipe.close_end(1);
  std::string got;
  for (int i = 0; i < 100; ++i) {
    auto chunk = platform::read_some(pipe.fds[0]);
    ASSERT_TRUE(chunk);
    if (chunk->empty()) break;
    got += *chunk;
  }
  EXPECT_EQ(got, line);
}

TEST(PlatformConsole, AClosedOrBrokenStreamIsNotAnError) {
  platform::prepare_standard_streams();
  Pipe pipe;
  ASSERT_TRUE(pipe.ok);
  pipe.close_end(0);
  EXPECT_EQ(platform::write_all(pipe.fds[1], "lost\n"), 0);
  EXPECT_EQ(platform::write_all(-1, "lost\n"), 0);
  auto read = platform::read_some(-1);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

TEST(PlatformText, LowercasesBeyondAscii) {
  const std::vector<std::pair<char32_t, char32_t>> table = {
      {U'A', U'a'},
      {U'z', U'z'},
      {U'1', U'1'},
      {U'\u00c4', U'\u00e4'},
      {U'\u03a3', U'\u03c3'},
      {U'\u0416', U'\u0436'},
      {U'\U00010400', U'\U00010428'},
  };
  for (const auto& [c, lower] : table) {
    EXPECT_EQ(static_cast<std::uint32_t>(platform::simple_lowercase(c)), static_cast<std::uint32_t>(lower))
        << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
