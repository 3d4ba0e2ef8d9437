#pragma once

#include <cstdint>

// Number of entries in every target's history ring.
constexpr int HISTORY_SIZE = 100000;

// What a history entry records.  The codes are stored in target files and
// double as graph colour slots, so they never change.
enum HistoryEvent : uint16_t {
  EVENT_GOOD_PING = 1,  // value: round-trip time in ms
  EVENT_BAD_PING = 2,   // value: the ePING_RESULTS code of the failure
  EVENT_ENABLED = 3,
  EVENT_RUN = 4,
  EVENT_DISABLED = 5,
  EVENT_STOP = 6,
};

// One recorded event, laid out exactly as in a target file (8 bytes, no
// padding), so that a ring can be copied to and from a file in one block.
#pragma pack(push, 2)
struct HistoryEntry {
  uint16_t wEvent;  // a HistoryEvent code
  int32_t tTime;    // seconds since 1970-01-01 00:00 UTC
  uint16_t wValue;  // see HistoryEvent
};
#pragma pack(pop)
static_assert(sizeof(HistoryEntry) == 8, "HistoryEntry must match its file form");

// The microsecond round trip kept beside each history entry (the entry's
// own value holds whole milliseconds only).  RTT_US_UNKNOWN marks an entry
// without one: any event but a good ping, and good pings recorded before
// microseconds were kept.
constexpr uint32_t RTT_US_UNKNOWN = 0xFFFFFFFFU;

// A saved graph view: two times in seconds on the history clock; a view
// whose tLeft is 0 is empty.
struct GraphView {
  int32_t tLeft = 0;
  int32_t tRight = 0;
};
