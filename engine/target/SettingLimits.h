#pragma once

#include <cstdint>

// The range a number of a target must lie in.
struct SettingLimits {
  int nMin;
  int nMax;

  bool Contains(int64_t value) const { return value >= nMin && value <= nMax; }
  // value, or the nearest limit when it lies outside.
  int32_t Clamp(int32_t value) const { return value < nMin ? nMin : value > nMax ? nMax : value; }
};

// What a stored field is to the code that handles all of them.
enum class FieldRole {
  tag,      // the file type text; the file's version follows it
  setting,  // edited in the properties dialog
  record,   // statistics, history and state: changed by monitoring and by Load Target
};
