// Upgrade images for the tests, built by sim/tools/upgrade_image.py from a
// payload directory laid out here.
#pragma once

#include <map>
#include <string>

namespace upgradetest {

// Files of the payload archive: member name -> content.
typedef std::map<std::string, std::string> Members;

// The members of an image that installs: the marker and the script.
Members GoodMembers();

// Builds the image of `members` at `out` (a path on this machine) with the
// tool's extra options (header fields and faults); false when the tool
// failed.
bool BuildImage(const std::string &out, const Members &members, const std::string &options = "");

}  // namespace upgradetest
