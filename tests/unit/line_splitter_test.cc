// The line splitter on exact chunk boundaries, as reads from a pipe deliver
// them: which lines each chunk completes, and what is left at the end.

#include "line_splitter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::vector<std::string>> lines_per_chunk;  // what each feed returns
  std::optional<std::string> remainder;                   // what finish returns
};

TEST(LineSplitter, ALineOverTheCapComesOutInPiecesOfTheCap) {
  fw::detail::LineSplitter splitter(4);
  EXPECT_EQ(splitter.feed("abc"), std::vector<std::string>{});
  EXPECT_EQ(splitter.feed("defghij"), (std::vector<std::string>{"abcd", "efgh"}));
  EXPECT_EQ(splitter.feed("k\nlmnop"), (std::vector<std::string>{"ijk\n", "lmno"}));
  // A line ended within one read stays whole; a tail of exactly the cap is cut.
  EXPECT_EQ(splitter.feed("qrs\n"), (std::vector<std::string>{"pqrs\n"}));
  EXPECT_EQ(splitter.feed("wxyz"), (std::vector<std::string>{"wxyz"}));
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

TEST(LineSplitter, SplitsChunksAtTheirExactBoundaries) {
  const Case cases[] = {
      {"line then unterminated tail", {"a\nb"}, {{"a\n"}}, "b"},
      {"empty input", {}, {}, std::nullopt},
      {"empty chunks change nothing", {"", "a", "", "\n", ""}, {{}, {}, {}, {"a\n"}, {}}, std::nullopt},
      {"empty lines", {"\n\n"}, {{"\n", "\n"}}, std::nullopt},
      {"progress ends at a carriage return", {"42%\r"}, {{"42%\r"}}, std::nullopt},
      {"several progress steps in one read", {"50%\r100%\r"}, {{"50%\r", "100%\r"}}, std::nullopt},
      {"CR LF in one read is one terminator", {"a\r\nb\r\n"}, {{"a\r\n", "b\r\n"}}, std::nullopt},
      {"CR LF split across reads", {"a\r", "\nb\n"}, {{"a\r"}, {"\n", "b\n"}}, std::nullopt},
      {"CR then LF much later", {"a\r", "b", "c\n"}, {{"a\r"}, {}, {"bc\n"}}, std::nullopt},
      {"CR before a line feed in the same read stays inside the line", {"a\rb\n"}, {{"a\rb\n"}}, std::nullopt},
      {"CR after the last line feed of a read ends a line", {"a\nb\rc"}, {{"a\n", "b\r"}}, "c"},
      {"a line written in pieces", {"par", "ti", "al\n"}, {{}, {}, {"partial\n"}}, std::nullopt},
      {"the terminator alone in a later read", {"abc", "\n"}, {{}, {"abc\n"}}, std::nullopt},
      {"bytes that are not UTF-8 pass unchanged", {"\xff\xfe\n\x80"}, {{"\xff\xfe\n"}}, "\x80"},
      {"a NUL byte is an ordinary byte", {std::string("a\0b\n", 4)}, {{std::string("a\0b\n", 4)}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::detail::LineSplitter splitter;
    EXPECT_EQ(c.chunks.size(), c.lines_per_chunk.size()) << "the row itself is malformed";
    if (c.chunks.size() != c.lines_per_chunk.size()) continue;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(splitter.feed(c.chunks[i]), c.lines_per_chunk[i]) << "chunk " << i;
    }
    EXPECT_EQ(splitter.finish(), c.remainder);
    EXPECT_EQ(splitter.finish(), std::nullopt) << "finish hands the remainder over once";
  }
}

}  // namespace
