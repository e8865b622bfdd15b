// The native stand-in's memory of the access lists the program gave (see placement.cpp).
#pragma once

#include <sys/types.h>

namespace quelvar::platform {

// A new file may reuse the inode of a deleted one: what was remembered for that one goes.
void forgetAccessList(dev_t device, ino_t inode);

}  // namespace quelvar::platform
