#pragma once

#include <string>

class QSettings;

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
// entries.  The list's own letters are 'a' onwards, as many as it may hold;
// removing an entry moves the later letters down, so that they stay the
// first ones.
//
// The stored list is read with repairs, so that a damaged or hostile store
// costs a bounded amount of work: only the list's own letters count, each
// once, and at most as many as the list holds; anything else in the
// section goes.  A list that needed repair is written back, repaired, in
// the same single write of the store as the operation itself.
class CMruList : public CProfile {
 public:
  // A list of at most nMaxEntries entries (1 to 26).
  explicit CMruList(int nMaxEntries = MRU_GROUP_MAX);

  // Puts entry at the front of the list, keeping at most max entries (1 to
  // the list's most).
  bool Add(const std::string& section, const std::string& entry, int max) const;
  // Deletes the entry at index (0 = most recent).
  bool Remove(const std::string& section, int index) const;
  // The entry at index, or "" when there is none.
  std::string Get(const std::string& section, int index) const;
  int GetCount(const std::string& section) const;

 private:
  // The list's letters as stored, repaired (in the store object, which
  // writes them back when it goes).
  std::string ReadList(QSettings& store, const std::string& section) const;

  int m_nMaxEntries;  // letters the list may hold, from 'a' on
};
