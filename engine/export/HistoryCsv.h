#pragma once

#include <cstdint>
#include <string>

class CTarget;
class IClock;

// Which entries of a history ring an export takes.
struct HistorySpan {
  bool bAll = true;   // the whole ring, oldest first across the wrap
  int64_t tFrom = 0;  // otherwise the entries whose time lies in tFrom..tTo, both inclusive
  int64_t tTo = 0;
};

// The header of a history export.
constexpr const char* HISTORY_CSV_HEADER =
    "Time (UTC),Time (local),Event,Round trip (ms),Result,Round trip (us)\r\n";

// The word a history export writes for an event code: "good ping", "bad
// ping", "enabled", "run", "disabled", "stop"; "" for a code that is none of
// them.
const char* HistoryEventName(int nEvent);

// Appends the history of target as CSV (see CsvText.h), the header row
// first, then one row per entry of span in ring order: the time in UTC and in
// local time (ISO 8601), the event, the round-trip time in ms for a good ping,
// the ping engine's result text for a bad one, and last the round trip in
// microseconds of a good ping that has one (empty for older ones).  The
// microseconds come last so that scripts reading the first five columns by
// position read them as before.  An entry with an unknown
// code gets "event N" and nothing more.  The local offsets come from clock.
// Answers the number of entries written.
int64_t AppendHistoryCsv(std::string& out, const CTarget& target, const HistorySpan& span,
                         const IClock& clock);
