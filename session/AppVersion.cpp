/*
 * Formats the program's version constant with two decimals for display.
 */
#include "session/AppVersion.h"

#include <cstdio>

std::string AppVersionText() {
  char text[16];
  std::snprintf(text, sizeof text, "%1.2f", APP_VERSION);
  return text;
}
