#pragma once

#include <string>

// The program's version, shown with "%1.2f" in titles, the About box, the
// command line's --version and the metrics' build_info.
constexpr double APP_VERSION = 1.21;
// "1.21".
std::string AppVersionText();
