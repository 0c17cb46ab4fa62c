/*
 * Table-driven checks of two text helpers. utf8_lossy keeps valid UTF-8 and replaces each bad
 * sequence with U+FFFD. html_text does the same repair and also escapes &, <, >, the double quote
 * and the single quote.
 */
#include "framework/text.h"

#include <gtest/gtest.h>

namespace {

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

// A truncated lead and its valid continuation form one sequence and get one replacement. An
// overlong form, a surrogate or a value beyond U+10FFFF gets one replacement per byte, since the
// byte after the lead is already not allowed there.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  // The UTF-8 encoding of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"ascii", "plain", "plain"},
      {"valid multibyte", "启动 ✓", "启动 ✓"},
      {"lone continuation", "a\x80z", "a" + fffd + "z"},
      {"invalid lead", "\xFF\xFE", fffd + fffd},
      {"truncated three-byte at end", "ab\xE5\x90", "ab" + fffd},
      {"truncated then ascii", "\xE5\x90x", fffd + "x"},
      {"overlong two-byte", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"embedded nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::utf8_lossy(c.bytes), c.expected) << c.name;
}

// Unlike utf8_lossy, which keeps a NUL byte, html_text replaces it with U+FFFD and goes on
// escaping the text after it.
TEST(HtmlText, MarkupQuotesAndBadBytesStayText) {
  const LossyCase cases[] = {
      {"plain", "no such host", "no such host"},
      {"markup", "<img src=x onerror=\"alert(1)\">", "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"},
      {"entities and single quotes", "a & b 'c'", "a &amp; b &apos;c&apos;"},
      {"not UTF-8", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"a NUL byte does not end the text", std::string("before\0<after>", 14), "before\xEF\xBF\xBD&lt;after&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::html_text(c.bytes), c.expected) << c.name;
}

}  // namespace
