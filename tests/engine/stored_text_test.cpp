/*
 * Checks text read from storage: valid UTF-8 is returned unchanged, and anything else is taken as
 * Windows-1252, byte by byte, and encoded as UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/target/StoredText.h"

namespace {

TEST(StoredText, ValidUtf8StaysAndEverythingElseIsReadAsWindows1252) {
  // One invalid sequence decides for the whole string. The surrogate bytes ED A0 80 thus become
  // three characters, the last of them the euro sign that 0x80 stands for.
  const struct {
    const char* name;
    std::string stored;
    bool bValid;
    std::string shown;
  } cases[] = {
      {"ascii", "Roof AP", true, "Roof AP"},
      {"empty", "", true, ""},
      {"utf-8 e acute", "Caf\xC3\xA9", true, "Caf\xC3\xA9"},
      {"utf-8 four bytes", "\xF0\x9F\x93\xA1", true, "\xF0\x9F\x93\xA1"},
      {"1252 e acute", "Caf\xE9", false, "Caf\xC3\xA9"},
      {"1252 euro and quotes", "\x80 \x93x\x94", false, "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"1252 unassigned byte", "a\x81", false, "a\xC2\x81"},
      {"cut sequence", "Caf\xC3", false, "Caf\xC3\x83"},
      {"overlong slash", "\xC0\xAF", false, "\xC3\x80\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidUtf8(c.stored), c.bValid);
    EXPECT_EQ(StoredTextToUtf8(c.stored), c.shown);
  }
}

}  // namespace
