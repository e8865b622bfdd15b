// The files other processes run, as the kernel's links /proc/<id>/exe name them: the native
// stand-in's view of the images Windows knows to be running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelvar::platform {

struct ProcessImage {
    std::int64_t id = 0;
    std::string image;  // the file's path, its links resolved
};

// Every process but this one whose file can be read, and the file it runs.
std::vector<ProcessImage> otherProcessImages();

}  // namespace quelvar::platform
