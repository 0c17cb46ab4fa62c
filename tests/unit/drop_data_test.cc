#include "drop_data.h"

#include <gtest/gtest.h>

namespace fw::detail {
namespace {

TEST(DropData, AFileAddressIsOneWhateverTheCaseOfItsScheme) {
  const struct {
    std::string uri;
    bool file;
  } cases[] = {
      {"file:///home/user/report.pdf", true},   {"FILE:///home/user/Report.PDF", true},
      {"File:/tmp/x", true},                    {"javascript:fetch('/pwned')", false},
      {"plimsar://localhost/index.html", false}, {"http://127.0.0.1:8000/", false},
      {"filex:///tmp", false},                  {"fil", false},
      {"", false},                              {" file:///tmp/leading-space", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_file_address(c.uri), c.file) << c.uri;
}

// The list WebKit gets holds the files' addresses and nothing else, however
// the source wrote its bytes.
TEST(DropData, OnlyFileAddressesAreLeftInALinkList) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"files and links", "javascript:x\r\nfile:///a\r\nhttp://h/\r\nfile:///b\r\n", "file:///a\r\nfile:///b\r\n"},
      {"a link only", "javascript:fetch('/pwned')\r\n", ""},
      {"line feeds alone", "file:///a\nplimsar://localhost/\nfile:///b", "file:///a\r\nfile:///b\r\n"},
      {"a file address that is not ASCII", "javascript:x\r\nfile:///tmp/\xc3\xa9.txt\r\n",
       "file:///tmp/\xc3\xa9.txt\r\n"},
      {"a NUL before a link", "\0javascript:fetch('/pwned')\r\n"s, ""},
      {"a NUL inside a file line", "file:///a\0javascript:x\r\n"s, ""},
      {"carriage returns alone", "file:///a\rjavascript:x\r\n", ""},
      {"comments", "# file:///comment\r\nfile:///a\r\n", "file:///a\r\n"},
      {"leading blanks", " file:///a\r\n\tfile:///b\r\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_links_only(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace fw::detail
