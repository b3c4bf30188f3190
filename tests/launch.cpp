// What a case means, decided once for every platform: which streams go together, the words the
// child is started with, and its environment. Each platform's launcher is left only to start it,
// wait for it and read back what it did (launch_platform.h).

#include "launch.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch_platform.h"

namespace {

// A name that starts with '=' (Windows' current folder of a drive, "=C:=C:\...") keeps it.
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=', 1)); }

// The case's settings in order, each in place of any variable of its name, on top of this
// process's own environment or of none.
std::vector<std::string> environment_of(const Launch& launch)
{
    std::vector<std::string> entries;
    if (launch.environment == Environment::Inherited) {
        entries = platform::environment();
    }
    for (const std::string& setting : launch.settings) {
        const std::string name = name_of(setting);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::string& entry) {
                                         return platform::same_name(name_of(entry), name);
                                     }),
                      entries.end());
        entries.push_back(setting);
    }
    return entries;
}

}  // namespace

Outcome launch(const Target& target, const Launch& launch)
{
    if ((launch.in == Stdin::Console) != (launch.out == Stdout::Console)) {
        throw std::logic_error("stdin and stdout are on the console together, or neither is");
    }
    platform::Command command;
    command.words = target.emulator;
    command.words.push_back(target.program);
    command.words.insert(command.words.end(), launch.args.begin(), launch.args.end());
    command.environment = environment_of(launch);
    command.folder = launch.folder;
    command.in = launch.in;
    command.out = launch.out;
    command.sigpipe = launch.sigpipe;
    command.disk_full_device = target.disk_full_device;
    return platform::run(command);
}
