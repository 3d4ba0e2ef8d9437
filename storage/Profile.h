#pragma once

#include <string>

// Per-user settings: named integer and string values in sections, kept by
// QSettings under organisation "Norvex", application "QUILLMERE" (an INI
// file under the user's configuration folder).  Nothing is cached: every
// call reads or writes the store, so objects are made where needed and
// thrown away.
//
// Texts are 8-bit strings kept byte for byte: valid UTF-8 is stored as
// text (as earlier versions stored every text, so that what they wrote reads
// as before), anything else, such as a path in another encoding, as a byte
// array that the store keeps as it is.
class CProfile {
 public:
  virtual ~CProfile() = default;

  // Reads an integer; when it is missing (or not a number) writes defaultValue
  // and answers it.  True when the value was present.
  bool GetOrCreateInt(const std::string& section, const std::string& value, int defaultValue, int& out) const;
  // The same for a text.
  bool GetOrCreateString(const std::string& section, const std::string& value,
                         const std::string& defaultValue, std::string& out) const;
  void WriteInt(const std::string& section, const std::string& value, int number) const;
  void WriteString(const std::string& section, const std::string& value, const std::string& text) const;
  // True when the value exists.
  bool Contains(const std::string& section, const std::string& value) const;
  // Deletes a value; true when it existed.
  bool DeleteValue(const std::string& section, const std::string& value) const;
};

// The most entries the recent-group list keeps.
constexpr int MRU_GROUP_MAX = 10;

// A most-recently-used list kept in one section: value "MRUList" holds one
// letter per entry, most recent first, and the values "a", "b", ... hold the
// entries.
class CMruList : public CProfile {
 public:
  // Puts entry at the front of the list, keeping at most max entries.
  bool Add(const std::string& section, const std::string& entry, int max) const;
  // Deletes the entry at index (0 = most recent).
  bool Remove(const std::string& section, int index) const;
  // The entry at index, or "" when there is none.
  std::string Get(const std::string& section, int index) const;
  int GetCount(const std::string& section) const;
};
