#pragma once

#include <string>
#include <string_view>

// Texts in target files are 8-bit strings.  This program writes UTF-8, but
// files written on other systems hold texts in the Windows-1252 code page.
// Stored bytes are kept as they are; only what is shown or sent on is
// decoded.

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The text that stored bytes stand for, as UTF-8: valid UTF-8 as it is,
// anything else decoded as Windows-1252 (whose five unassigned bytes map to
// the C1 controls of the same value, as the platform's decoder does).
std::string StoredTextToUtf8(std::string_view stored);
