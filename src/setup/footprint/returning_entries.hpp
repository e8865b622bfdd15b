// What may come back into a new install folder from one that other accounts could add files to
// (an earlier release's, open to every user, or one made for another account): the programs
// load DLLs from their own folder first, so a file planted there under a DLL's name would run in
// whichever account starts them next.
#pragma once

#include <string_view>

namespace quelvar {

// Whether the entry `name` of such a folder comes back: the programs and the setup copy by their
// names (which nobody but administrators could replace, and which the placement checks again),
// the chunk folder, a staging folder's name (which only its record makes this program's), and
// plain files the loader never reads as code (the agent's log and settings). Anything else stays
// where the folder was put aside.
bool voltaParaAPastaDeInstalacao(std::string_view name, bool isFolder);

}  // namespace quelvar
