// Captures what the module link and hostapp's log write, for tests that
// check the card's messages.
#pragma once

#include <string>
#include <vector>

namespace oxbintest {

// Starts capturing (debug level included); earlier lines are dropped.
void CaptureLog();
std::vector<std::string> LogLines();
// Number of captured lines that contain `text`.
int LogCount(const std::string &text);
void ClearLog();

}  // namespace oxbintest
