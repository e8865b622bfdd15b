// The native stand-in's memory of the access lists the program gave (see placement.cpp).
#pragma once

#include <sys/types.h>

#include <string>

namespace quelvar::platform {

// A new file may reuse the inode of a deleted one: what was remembered for that one goes.
void forgetAccessList(dev_t device, ino_t inode);

// Remembers the list given to a file that is held by other means than HeldFile.
void rememberAccessList(dev_t device, ino_t inode, const std::string& accessList);

}  // namespace quelvar::platform
