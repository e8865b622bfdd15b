#include "platform/windows/rename_by_handle.hpp"

#include <cstring>
#include <memory>

#include "platform/windows/system_error.hpp"
#include "platform/windows/text_conversion.hpp"

namespace quelvar::platform::windows {

Status renameByHandle(HANDLE handle, const std::string& destination, const std::string& what) {
    // The rename goes to the file system as it is: an NT path ("\??\C:\...") is what
    // NtSetInformationFile takes on every version.
    std::wstring target = toWide(destination);
    if (target.starts_with(L"\\\\?\\"))
        target = target.substr(4);
    target = L"\\??\\" + target;
    const std::size_t bytes = target.size() * sizeof(wchar_t);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + bytes;
    auto buffer = std::make_unique<std::byte[]>(size);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, target.data(), bytes);
    if (!SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(size)))
        return fail(lastError("move " + what + " to " + destination));
    return {};
}

}  // namespace quelvar::platform::windows
