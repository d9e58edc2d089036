#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/fd_io.hpp"
#include "../support/printing.hpp"
#include "console/banner.hpp"
#include "console/console.hpp"
#include "console/prompt.hpp"
#include "platform/os_error.hpp"
#include "session/stun_server.hpp"
#include "text/text.hpp"

namespace norvale::console {
namespace {

// Both ends of a pipe, closed on destruction.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (test_io::make_pipe(fds)) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) test_io::close_fd(std::exchange(read_end, -1));
  }
  void close_write() {
    if (write_end >= 0) test_io::close_fd(std::exchange(write_end, -1));
  }
  // Everything written so far, once the write end is closed.
  std::string drain() {
    close_write();
    std::string out;
    char buffer[4096];
    long n;
    while ((n = test_io::read_fd(read_end, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
};

class Prompt : public testing::Test {
 protected:
  void SetUp() override {
    prepare_streams();
    ASSERT_GE(input.write_end, 0);
    ASSERT_GE(output.write_end, 0);
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(test_io::write_fd(input.write_end, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }

  Pipe input;
  Pipe output;
};

struct TrimCase {
  std::string typed;
  std::string path;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << testing_support::escaped(c.typed); }

class PromptTrim : public Prompt, public testing::WithParamInterface<TrimCase> {};

TEST_P(PromptTrim, RemovesWhiteSpaceAtBothEndsOnly) {
  type(GetParam().typed);
  input.close_write();
  LineReader reader(input.read_end);
  const auto path = prompt_path("ENTER OFFER JSON PATH: ", output.write_end, reader);
  ASSERT_TRUE(path) << path.error().debug();
  EXPECT_EQ(*path, GetParam().path);
  EXPECT_EQ(output.drain(), "ENTER OFFER JSON PATH: ");
}

INSTANTIATE_TEST_SUITE_P(Table, PromptTrim,
                         testing::Values(TrimCase{"peer.json\n", "peer.json"},
                                         TrimCase{"  peer.json \r\n", "peer.json"},
                                         TrimCase{"\t\v\fpeer.json\r\n", "peer.json"},
                                         TrimCase{"peer.json", "peer.json"},
                                         TrimCase{"dir/my peer.json\n", "dir/my peer.json"},
                                         TrimCase{"\"quoted.json\"\n", "\"quoted.json\""},
                                         TrimCase{"~/a.json\n", "~/a.json"}, TrimCase{"$HOME/a.json\n", "$HOME/a.json"},
                                         TrimCase{"\n", ""}, TrimCase{"   \r\n", ""}, TrimCase{"", ""},
                                         // Unicode White_Space: NBSP, NEL, ideographic space, line separator, en quad.
                                         TrimCase{"\xC2\xA0"
                                                  "a.json\xC2\x85\n",
                                                  "a.json"},
                                         TrimCase{"\xE3\x80\x80\xE2\x80\xA8"
                                                  "a.json\xE2\x80\x80\n",
                                                  "a.json"},
                                         // Zero-width space is not White_Space and stays.
                                         TrimCase{"\xE2\x80\x8B"
                                                  "a.json\n",
                                                  "\xE2\x80\x8B"
                                                  "a.json"},
                                         TrimCase{"\xC3\xA9t\xC3\xA9.json\n", "\xC3\xA9t\xC3\xA9.json"},
                                         // Only the first line counts.
                                         TrimCase{"first.json\nsecond.json\n", "first.json"}));

TEST_F(Prompt, RefusesALineThatIsNotUtf8) {
  type("peer\xFF.json\n");
  input.close_write();
  LineReader reader(input.read_end);
  const auto path = prompt_path("P: ", output.write_end, reader);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().debug(), R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })");
}

TEST_F(Prompt, ReadsLineAfterLineFromOneReader) {
  type("one.json\r\ntwo.json\nthree");
  input.close_write();
  LineReader reader(input.read_end);
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    auto path = prompt_path("> ", output.write_end, reader);
    ASSERT_TRUE(path);
    paths.push_back(*path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"one.json", "two.json", "three", "", ""}));
  EXPECT_EQ(output.drain(), "> > > > > ");
}

TEST_F(Prompt, ReadsALineLongerThanOneChunk) {
  const std::string long_path(10000, 'p');
  std::thread writer([&] {
    type("  " + long_path + "  \n");
    input.close_write();
  });
  LineReader reader(input.read_end);
  const auto path = prompt_path("P: ", output.write_end, reader);
  writer.join();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, long_path);
}

// A line longer than any path (a file or a device piped in by mistake) ends the reading as an
// over-long path does, as soon as the limit is passed: an input that never ends is not waited for.
TEST_F(Prompt, ALineLongerThanTheLimitIsAFileNameTooLong) {
  struct Case {
    const char* name;
    std::size_t length;  // bytes before the line feed
    bool endless;        // no line feed, bytes for as long as they are read
    bool refused;
  };
  const Case cases[] = {{"at the limit", LineReader::kMaxLine, false, false},
                        {"one byte over", LineReader::kMaxLine + 1, false, true},
                        {"never ending", 0, true, true}};
  const std::string too_long = SessionError::os(platform::name_too_long_error()).debug();
  for (const auto& c : cases) {
    Pipe in;
    ASSERT_GE(in.write_end, 0);
    std::thread writer([&] {
      if (!c.endless) {
        const std::string line = std::string(c.length, 'p') + "\n";
        (void)test_io::write_fd(in.write_end, line.data(), line.size());
      } else {
        // Writes until the reader closes its end (EPIPE; SIGPIPE is ignored), at most 64 MiB.
        const std::string chunk(4096, 'z');
        for (int i = 0; i < 16384 && test_io::write_fd(in.write_end, chunk.data(), chunk.size()) > 0; ++i) {
        }
      }
      in.close_write();
    });
    LineReader reader(in.read_end);
    const auto path = prompt_path("P: ", output.write_end, reader);
    in.close_read();
    writer.join();
    if (c.refused) {
      ASSERT_FALSE(path) << c.name;
      EXPECT_EQ(path.error().debug(), too_long) << c.name;
    } else {
      ASSERT_TRUE(path) << c.name << ": " << path.error().debug();
      EXPECT_EQ(path->size(), c.length) << c.name;
    }
  }
}

TEST_F(Prompt, AClosedInputIsTheEndOfInput) {
  LineReader reader(-1);
  const auto path = prompt_path("P: ", output.write_end, reader);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "");
}

TEST_F(Prompt, AClosedOrBrokenOutputDoesNotStopThePrompt) {
  type("a.json\n");
  input.close_write();
  output.close_read();  // writing now fails with EPIPE; SIGPIPE is ignored
  LineReader reader(input.read_end);
  const auto path = prompt_path("P: ", output.write_end, reader);
  ASSERT_TRUE(path) << path.error().debug();
  EXPECT_EQ(*path, "a.json");
}

#ifndef _WIN32
// Windows has no device that always fails a write.
TEST_F(Prompt, AnOutputErrorOtherThanAClosedStreamIsReturned) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  LineReader reader(input.read_end);
  input.close_write();
  const auto path = prompt_path("P: ", full, reader);
  ::close(full);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().debug(), R"(Os { code: 28, kind: StorageFull, message: "No space left on device" })");
}
#endif

// Standard output or error replaced by a pipe for the length of one test.
class Redirected : public testing::Test {
 protected:
  void redirect(int fd) {
    prepare_streams();
    target_ = fd;
    saved_ = test_io::dup_fd(fd);
    ASSERT_GE(saved_, 0);
    ASSERT_GE(test_io::dup2_fd(pipe_.write_end, fd), 0);
  }
  std::string captured() {
    restore();
    return pipe_.drain();
  }
  void restore() {
    if (saved_ >= 0) {
      test_io::dup2_fd(saved_, target_);
      test_io::close_fd(std::exchange(saved_, -1));
    }
  }
  void TearDown() override { restore(); }

  Pipe pipe_;
  int target_ = -1;
  int saved_ = -1;
};

TEST_F(Redirected, StatusLinesGoToStandardOutput) {
  redirect(test_io::kStandardOutput);
  status("ROLE", "offer");
  line("");
  status("RTP_PACKETS_SENT", "100");
  EXPECT_EQ(captured(), "ROLE=offer\n\nRTP_PACKETS_SENT=100\n");
}

TEST_F(Redirected, ErrorLinesGoToStandardError) {
  redirect(test_io::kStandardError);
  error_line("Error: x");
  EXPECT_EQ(captured(), "Error: x\n");
}

TEST_F(Redirected, LinesOfManyThreadsNeverMix) {
  redirect(test_io::kStandardOutput);
  // Lines longer than the pipe's atomic write size: only the console lock keeps them whole.
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::string collected;
  std::thread reader([&] {
    char buffer[65536];
    long n;
    while ((n = test_io::read_fd(pipe_.read_end, buffer, sizeof buffer)) > 0)
      collected.append(buffer, static_cast<std::size_t>(n));
  });
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        const std::string text(20000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) line(text);
      });
    }
  }
  restore();
  pipe_.close_write();
  reader.join();
  std::map<char, int> whole_lines;
  std::size_t start = 0;
  while (start < collected.size()) {
    const auto end = collected.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string_view text(collected.data() + start, end - start);
    ASSERT_EQ(text.size(), 20000u);
    ASSERT_EQ(std::count(text.begin(), text.end(), text.front()), 20000) << "mixed line";
    ++whole_lines[text.front()];
    start = end + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(whole_lines[static_cast<char>('a' + t)], kLines);
}

TEST(ConsoleWrites, ToAClosedOrBrokenStreamAreDroppedQuietly) {
  prepare_streams();
  Pipe pipe;
  pipe.close_read();
  EXPECT_EQ(write_locked(pipe.write_end, "lost\n"), 0);
  EXPECT_EQ(write_locked(-1, "lost\n"), 0);
}

TEST(Banner, IsEightLinesEndingEmptyAndShowsTheConfiguredStunServer) {
  const std::vector<std::string> expected = {"NORVALE=RUNNING",
                                             "IMPLEMENTATION_STATE=EXPERIMENTAL",
                                             "PRODUCTION_BUILD_AUTHORITY=NONE",
                                             "AUTHORITY_ESTABLISHED=FALSE",
                                             "REAL_AUDIO_ENDPOINT_USED=FALSE",
                                             "TURN_CONFIGURED=FALSE",
                                             "STUN_SERVER=stun.l.google.com:19302",
                                             ""};
  EXPECT_EQ(banner_lines(), expected);
  // The banner and the ICE server URL come from one constant.
  EXPECT_EQ("stun:" + banner_lines()[6].substr(std::string("STUN_SERVER=").size()), stun_url());
}

TEST(Usage, NamesTheProgramWithAFixedText) {
  EXPECT_EQ(usage_lines(), (std::vector<std::string>{"USAGE:", "  norvale.exe offer", "  norvale.exe answer"}));
}

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(text::is_white_space(c)) << static_cast<unsigned>(c);
  const char32_t others[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x7F, 0x84, 0x86, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : others) EXPECT_FALSE(text::is_white_space(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace norvale::console
