#pragma once

#include <string>

// The graph window's Quick Tips text (F1).
std::string GraphWindowQuickTips();
