// The native stand-in's memory of the access lists the program gave (see placement.cpp), and of
// the directories it holds (see held_directory.cpp).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quelvar::platform {

// A new file may reuse the inode of a deleted one: what was remembered for that one goes.
void forgetAccessList(dev_t device, ino_t inode);

// Remembers the list given to a file or directory held by other means than HeldFile.
void rememberAccessList(dev_t device, ino_t inode, const std::string& accessList);
std::optional<std::string> rememberedAccessList(dev_t device, ino_t inode);

// Whether a HeldDirectory of this process holds the directory: Windows would then refuse to
// delete or rename it.
bool isDirectoryHeld(dev_t device, ino_t inode);

}  // namespace quelvar::platform
