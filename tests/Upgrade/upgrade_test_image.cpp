/*
 * Builds test upgrade images: the members go into a freshly emptied staging directory and the
 * Python build tool packs it, with header fields and faults taken from the options.
 */
#include "upgrade_test_image.h"

#include "zk_test.h"

namespace upgradetest {

Members GoodMembers()
{
    // An empty marker and a shell script, whose run the installation journals.
    return Members{{"zz.zz", ""}, {"run.sh", "#!/bin/sh\necho installed\n"}};
}

bool BuildImage(const std::string &out, const Members &members, const std::string &options)
{
    const std::string staging = zktest::Root() + "/tmp/image-payload";
    // Emptied first, so members of the previous build cannot slip into this image.
    zktest::RemoveTree(staging);
    zktest::MakeDirs(staging);
    for (const auto &m : members) zktest::WriteFile(staging + "/" + m.first, m.second);
    // The output and staging paths are single-quoted, while the options stay unquoted so they
    // split into separate tool arguments; stdout is discarded and only the exit status counts.
    std::string cmd = "/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) + "/sim/tools/upgrade_image.py build --out '" +
                      out + "' --payload-dir '" + staging + "' " + options + " >/dev/null";
    return zktest::Run(cmd) == 0;
}

}  // namespace upgradetest
