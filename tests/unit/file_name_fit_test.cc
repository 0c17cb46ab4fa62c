#include "file_name_fit.h"

#include <gtest/gtest.h>

namespace fw::detail {
namespace {

TEST(FileNameFit, LongNamesAreCutKeepingTheirExtensionAndWholeCharacters) {
  const std::string long_stem(300, 'a');
  const std::string chinese = "报告";  // 3 bytes each
  const struct {
    const char* name;
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"within the limit", "report.pdf", 255, "report.pdf"},
      {"exactly the limit", std::string(255, 'x'), 255, std::string(255, 'x')},
      {"long, with an extension", long_stem + ".pdf", 255, std::string(251, 'a') + ".pdf"},
      {"long, no extension", long_stem, 255, std::string(255, 'a')},
      {"an extension too long to keep", "name." + std::string(40, 'e'), 20, "name." + std::string(15, 'e')},
      {"a leading dot is no extension", "." + std::string(30, 'h'), 10, "." + std::string(9, 'h')},
      {"cut inside a character", "a" + chinese + chinese + ".txt", 10, "a" + chinese.substr(0, 3) + ".txt"},
      {"cut right after a character", chinese + chinese + ".txt", 10, chinese + ".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fitted = fit_file_name(c.in, c.limit);
    EXPECT_EQ(fitted, c.out);
    EXPECT_LE(fitted.size(), c.limit);
  }
}

}  // namespace
}  // namespace fw::detail
