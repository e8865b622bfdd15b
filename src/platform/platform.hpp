// The one boundary between the portable setup code and the operating system. Everything the
// program asks of the OS goes through these functions; each OS has its own folder of
// implementations (windows/ for the product, linux/ for the native test build).
//
// Texts are UTF-8 on this side of the boundary; the Windows side converts to UTF-16.
#pragma once

#include "platform/account.hpp"
#include "platform/console.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"
#include "platform/machine_state.hpp"
#include "platform/placement.hpp"
#include "platform/processes.hpp"
#include "platform/program.hpp"
#include "platform/sockets.hpp"
#include "platform/system.hpp"
#include "platform/tasks.hpp"
