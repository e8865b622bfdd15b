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

// The file process `id` runs; empty when it has ended (a process that has ended but was not yet
// waited for has no file any more) or cannot be inspected.
std::string imageOf(std::int64_t id);

}  // namespace quelvar::platform
